// celkit import given a hostile export folder or output names, each case a
// real process with a time limit: names that leave the folder, links, FIFOs
// and devices where pictures and the manifest are read, repeated entries,
// PNGs that lie about their chunks and sizes, and -o / --report naming a
// file the import reads or each other. Every case is refused with exit code
// 1 and its reason, writes nothing (the whole work folder, the data file
// with it, is as it was), and stays within the memory of a plain import
// (under ulimit -v, so that a run without bound fails quickly).
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "format/kinds.hpp"
#include "samples/sample_files.hpp"
#include "support/harness.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::Bytes;

using test::kSanitized;

// Every entry under root by relative path: regular files with their bytes,
// anything else by its type alone (a FIFO is never read).
std::map<std::string, Bytes> tree(const std::string& root) {
  std::map<std::string, Bytes> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string rel = fs::relative(e.path(), root).string();
    const fs::file_type t = e.symlink_status().type();
    if (t == fs::file_type::regular) out[rel] = test::read_file(e.path().string());
    else out[rel + " (" + std::to_string(static_cast<int>(t)) + ")"] = {};
  }
  return out;
}

void put_be32(Bytes& b, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
}

void chunk(Bytes& png, const char* type, const Bytes& data) {
  put_be32(png, static_cast<std::uint32_t>(data.size()));
  const std::size_t from = png.size();
  png.insert(png.end(), type, type + 4);
  png.insert(png.end(), data.begin(), data.end());
  put_be32(png, static_cast<std::uint32_t>(crc32(0, png.data() + from, static_cast<uInt>(png.size() - from))));
}

Bytes ihdr(int w, int h) {
  Bytes d;
  put_be32(d, static_cast<std::uint32_t>(w));
  put_be32(d, static_cast<std::uint32_t>(h));
  d.insert(d.end(), {8, 6, 0, 0, 0});  // 8-bit RGBA
  return d;
}

const Bytes kSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// A valid transparent RGBA PNG of w x h, its rows deflated as they are made
// (an 8192 x 8192 one is a quarter of a megabyte).
Bytes blank_png(int w, int h, const Bytes& extra_chunks = {}) {
  Bytes png = kSignature;
  chunk(png, "IHDR", ihdr(w, h));
  png.insert(png.end(), extra_chunks.begin(), extra_chunks.end());
  z_stream z{};
  deflateInit(&z, 9);
  const Bytes row(1 + 4 * static_cast<std::size_t>(w), 0);
  Bytes idat;
  Bytes buf(1 << 16);
  for (int y = 0; y <= h; ++y) {
    z.next_in = const_cast<Bytef*>(row.data());
    z.avail_in = y < h ? static_cast<uInt>(row.size()) : 0;
    do {
      z.next_out = buf.data();
      z.avail_out = static_cast<uInt>(buf.size());
      deflate(&z, y < h ? Z_NO_FLUSH : Z_FINISH);
      idat.insert(idat.end(), buf.data(), buf.data() + (buf.size() - z.avail_out));
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  chunk(png, "IDAT", idat);
  chunk(png, "IEND", {});
  return png;
}

// 141 bytes: a header, then a text chunk that claims 2^31 - 1 bytes and ends.
Bytes lying_png(int w, int h) {
  Bytes png = kSignature;
  chunk(png, "IHDR", ihdr(w, h));
  put_be32(png, 0x7FFFFFFF);
  const std::string text = "tEXtComment";
  png.insert(png.end(), text.begin(), text.end());
  png.push_back(0);
  png.resize(141, 'x');
  return png;
}

struct Fixture {
  test::TempDir dir;  // the work folder: the data file, the export, outputs
  const std::string data = "D_OPTION.CVT";
  const std::string folder = "e/d_option";
  std::string at(const std::string& rel) const { return dir.file(rel); }
  json manifest() const {
    std::ifstream in(at(folder + "/D_OPTION.json"));
    return json::parse(in);
  }
  void set_manifest(const json& m) const {
    const std::string text = m.dump();
    dir.write(folder + "/D_OPTION.json", Bytes(text.begin(), text.end()));
  }
  void link(const std::string& target, const std::string& rel) const {
    fs::remove_all(at(rel));
    fs::create_symlink(target, at(rel));
  }
};

test::Run celkit(const Fixture& f, const std::vector<std::string>& args) {
  test::RunOptions o;
  o.time_limit = 20;
  // A run that reads without bound fails for want of memory instead of
  // taking the machine's (the sanitizers reserve address space of their own).
  if (!kSanitized) o.limits = {{RLIMIT_AS, 1ull << 30}};
  return test::run_program(CELKIT_BINARY, f.dir.path(), args, o);
}

void make(Fixture& f) {
  f.dir.write(f.data, cels::sample_file(cel::find_kind("D_OPTION")));
  const test::Run run = celkit(f, {"export", f.data, "--json", "--pages", "-q", "-o", "e"});
  ASSERT_EQ(run.code, 0) << run.err;
  // What a folder may point at outside itself: copies of its files.
  fs::create_directories(f.at("outside"));
  fs::copy(f.at(f.folder), f.at("outside"), fs::copy_options::recursive);
}

TEST(HostileImport, EveryCaseIsRefusedAndWritesNothing) {
  // The memory of a plain import of the same folder.
  long plain_rss = 0;
  {
    Fixture f;
    make(f);
    const test::Run run = celkit(f, {"import", f.folder, "--data", f.data, "-o", "G.CVT", "--report", "R.json"});
    ASSERT_EQ(run.code, 0) << run.err;
    plain_rss = run.max_rss_kib;
  }
  struct Case {
    const char* name;
    std::function<void(Fixture&)> change;
    std::vector<std::string> options;  // -o and --report are G.CVT and R.json unless given here
    std::string message;
  };
  const std::string refused = "celkit: import refused: ";
  const Case cases[] = {
      // Reads outside the folder.
      {"a page named with ../",
       [](Fixture& f) {
         json m = f.manifest();
         m["pages"][0]["file"] = "../../outside/pages/page000.png";
         f.set_manifest(m);
       },
       {}, "names ../../outside/pages/page000.png, which is not a plain name inside the folder"},
      {"a page named by its absolute path",
       [](Fixture& f) {
         json m = f.manifest();
         m["pages"][1]["file"] = f.at("outside/pages/page001.png");
         f.set_manifest(m);
       },
       {}, "which is not a plain name inside the folder"},
      {"an empty component", [](Fixture& f) {
         json m = f.manifest();
         m["pages"][2]["file"] = "pages//page002.png";
         f.set_manifest(m);
       },
       {}, "names pages//page002.png, which is not a plain name inside the folder"},
      {"a link at a picture", [](Fixture& f) { f.link("../../outside/d_opt001.png", f.folder + "/d_opt001.png"); }, {},
       "cannot read e/d_option/d_opt001.png: a symbolic link, and links are not followed here"},
      {"a link at the manifest", [](Fixture& f) { f.link("../../outside/D_OPTION.json", f.folder + "/D_OPTION.json"); },
       {}, "cannot read e/d_option/D_OPTION.json: a symbolic link, and links are not followed here"},
      {"a link at pages/", [](Fixture& f) { f.link("../../outside/pages", f.folder + "/pages"); }, {},
       "cannot read e/d_option/pages/page000.png: pages/ is a symbolic link, and links are not followed here"},
      // Reads that would never end.
      {"a FIFO at a picture",
       [](Fixture& f) {
         fs::remove(f.at(f.folder + "/d_opt002.png"));
         ASSERT_EQ(::mkfifo(f.at(f.folder + "/d_opt002.png").c_str(), 0600), 0);
       },
       {}, "cannot read e/d_option/d_opt002.png: not a regular file (a FIFO)"},
      {"a FIFO at the manifest",
       [](Fixture& f) {
         fs::remove(f.at(f.folder + "/D_OPTION.json"));
         ASSERT_EQ(::mkfifo(f.at(f.folder + "/D_OPTION.json").c_str(), 0600), 0);
       },
       {}, "cannot read e/d_option/D_OPTION.json: not a regular file (a FIFO)"},
      {"/dev/zero at a picture", [](Fixture& f) { f.link("/dev/zero", f.folder + "/d_opt003.png"); }, {},
       "cannot read e/d_option/d_opt003.png: a symbolic link"},
      {"/dev/zero at the manifest", [](Fixture& f) { f.link("/dev/zero", f.folder + "/D_OPTION.json"); }, {},
       "cannot read e/d_option/D_OPTION.json: a symbolic link"},
      {"/dev/zero at a page", [](Fixture& f) { f.link("/dev/zero", f.folder + "/pages/page003.png"); }, {},
       "cannot read e/d_option/pages/page003.png: a symbolic link"},
      // Reads without bound.
      {"a picture entry repeated",
       [](Fixture& f) {
         json m = f.manifest();
         for (int i = 0; i < 3; ++i) m["pictures"].push_back(m["pictures"][1]);
         f.set_manifest(m);
       },
       {}, "e/d_option/D_OPTION.json names d_opt001.png more than once"},
      {"a page entry repeated",
       [](Fixture& f) {
         json m = f.manifest();
         m["pages"][3] = m["pages"][0];
         f.set_manifest(m);
       },
       {}, "e/d_option/D_OPTION.json names pages/page000.png more than once"},
      {"a manifest far larger than the data file's",
       [](Fixture& f) {
         std::string text = f.manifest().dump();
         text.insert(1, std::string(3u << 20, ' '));
         f.dir.write(f.folder + "/D_OPTION.json", Bytes(text.begin(), text.end()));
       },
       {}, "cannot read e/d_option/D_OPTION.json: it holds "},
      {"a PNG far larger than its picture",
       [](Fixture& f) {
         Bytes pad;
         chunk(pad, "prVt", Bytes(2u << 20, 7));
         f.dir.write(f.folder + "/d_opt000.png", blank_png(32, 32, pad));
       },
       {}, "cannot read e/d_option/d_opt000.png: it holds "},
      {"a text chunk that claims 2 GiB", [](Fixture& f) { f.dir.write(f.folder + "/d_opt000.png", lying_png(32, 32)); },
       {}, "cannot read e/d_option/d_opt000.png: chunk tEXt claims 2147483647 bytes, more than the file holds"},
      {"an 8192 x 8192 picture", [](Fixture& f) { f.dir.write(f.folder + "/d_opt001.png", blank_png(8192, 8192)); }, {},
       "d_opt001.png is 8192 x 8192, the data file makes it 72 x 40: a picture's size cannot change"},
      {"an 8192 x 8192 page", [](Fixture& f) { f.dir.write(f.folder + "/pages/page001.png", blank_png(8192, 8192)); }, {},
       "pages/page001.png is 8192 x 8192, a page is 128 x 128: a picture's size cannot change"},
      // Writes over what the import reads.
      {"--report naming the data file", {}, {"-o", "G.CVT", "--report", "D_OPTION.CVT"},
       "the report D_OPTION.CVT is the data file itself; import never writes over it"},
      {"--report naming the data file, with --dry-run", {}, {"-o", "G.CVT", "--report", "D_OPTION.CVT", "--dry-run"},
       "the report D_OPTION.CVT is the data file itself"},
      {"--report naming the data file through a link",
       [](Fixture& f) { fs::create_symlink("D_OPTION.CVT", f.at("data-link")); }, {"-o", "G.CVT", "--report", "data-link"},
       "the report data-link is the data file itself"},
      {"-o naming the data file through ..", [](Fixture& f) { fs::create_directories(f.at("sub")); },
       {"-o", "sub/../D_OPTION.CVT", "--report", "R.json"}, "the output sub/../D_OPTION.CVT is the data file itself"},
      {"--report naming -o", {}, {"-o", "G.CVT", "--report", "./G.CVT"},
       "the report ./G.CVT is the output G.CVT itself; they must be two files"},
      {"--report naming an existing -o by a hard link",
       [](Fixture& f) {
         f.dir.write("old-G.CVT", Bytes{1, 2, 3});
         fs::create_hard_link(f.at("old-G.CVT"), f.at("G-too.CVT"));
       },
       {"-o", "old-G.CVT", "--report", "G-too.CVT"}, "the report G-too.CVT is the output old-G.CVT itself"},
      {"-o naming the export folder", {}, {"-o", "e/d_option"},
       "the output e/d_option is the export folder e/d_option; import never writes there"},
      {"-o naming the manifest", {}, {"-o", "e/d_option/D_OPTION.json"},
       "the output e/d_option/D_OPTION.json is inside the export folder e/d_option; import never writes there"},
      {"--report naming a page, with --dry-run", {}, {"-o", "G.CVT", "--report", "e/d_option/pages/page000.png", "--dry-run"},
       "the report e/d_option/pages/page000.png is inside the export folder"},
      {"--report naming a picture by a hard link elsewhere",
       [](Fixture& f) { fs::create_hard_link(f.at(f.folder + "/d_opt000.png"), f.at("picture.png")); },
       {"-o", "G.CVT", "--report", "picture.png", "--dry-run"},
       "the report picture.png is a file of the export folder e/d_option; import never writes over it"},
      {"a report that cannot be written leaves -o as it was",
       [](Fixture& f) { f.dir.write("G.CVT", Bytes{9, 9, 9}); }, {"-o", "G.CVT", "--report", "no-such-folder/R.json"},
       "import failed: cannot create no-such-folder/R.json: No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    make(f);
    if (c.change) c.change(f);
    const auto before = tree(f.dir.path());
    std::vector<std::string> args = {"import", f.folder, "--data", f.data};
    if (c.options.empty() || c.options[0] != "-o") args.insert(args.end(), {"-o", "G.CVT", "--report", "R.json"});
    args.insert(args.end(), c.options.begin(), c.options.end());
    const test::Run run = celkit(f, args);
    EXPECT_FALSE(run.timed_out) << "the import hung";
    EXPECT_EQ(run.code, 1) << run.err;
    const std::string want = c.message.rfind("import failed", 0) == 0 ? "celkit: " + c.message : refused;
    EXPECT_EQ(run.err.rfind(want, 0), 0u) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_TRUE(tree(f.dir.path()) == before) << "something was written";
    // A child's peak counts the pages it shared with this process before it
    // ran celkit, which under the sanitizers are most of it: the bound is
    // checked where it measures celkit.
    if (!kSanitized) {
      EXPECT_LE(run.max_rss_kib, 2 * plain_rss + 16 * 1024) << "a plain import takes " << plain_rss << " KiB";
    }
  }
}

}  // namespace
