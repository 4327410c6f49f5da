// celkit import --preview DIR end to end: the pictures the new data file
// would make, exported into DIR as `celkit export` writes them with the
// options of the export folder, nothing else written, and celkit compare of
// the original export with DIR showing exactly the edit.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "format/ascii.hpp"
#include "format/kinds.hpp"
#include "kit/io/files.hpp"
#include "kit/io/png_file.hpp"
#include "kit/io/png_read.hpp"
#include "support/celkit.hpp"
#include "support/harness.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::Bytes;
using test::Kit;
using test::save_indexed;

// A work folder holding a data file, its original export in orig/ and a
// copy of that in edit/ to change.
struct Work {
  test::TempDir dir;
  int kind;
  std::string data, orig, edit;  // edit: the input's folder in edit/

  Work(int k, const std::vector<std::string>& options) : kind(k) {
    data = dir.file(test::file_name(k));
    dir.write(test::file_name(k), test::sample(k));
    std::vector<std::string> args = {"export", data, "--json", "-q", "-o", dir.file("orig")};
    args.insert(args.end(), options.begin(), options.end());
    const Kit e = test::run_kit(args);
    EXPECT_EQ(e.code, 0) << e.err;
    orig = dir.file("orig");
    fs::copy(orig, dir.file("edit"), fs::copy_options::recursive);
    edit = dir.file("edit/" + test::folder_of(k));
  }
  Kit preview(const std::string& folder, const std::vector<std::string>& more = {}) const {
    std::vector<std::string> args = {"import", edit, "--data", data, "--preview", folder};
    args.insert(args.end(), more.begin(), more.end());
    return test::run_kit(args);
  }
  // Everything in the work folder but the folder named (relative to it).
  std::map<std::string, Bytes> tree_but(const std::string& left_out) const {
    std::map<std::string, Bytes> t = test::tree(dir.path());
    std::erase_if(t, [&](const auto& e) { return e.first == left_out || e.first.rfind(left_out + "/", 0) == 0; });
    return t;
  }
};

// An edited picture: the preview holds the new file's export, compare of the
// original export with it finds exactly that picture, and nothing but the
// preview folder is written. The preview is the export `celkit export` makes
// of the data file import writes with -o, file for file.
TEST(ImportPreview, ComparedWithTheOriginalShowsExactlyTheEdit) {
  const Work w(test::kBack01, {"--pages"});
  const std::string file = "z_back01.png";
  kit::PngImage img = kit::read_png_file(w.edit + "/" + file);
  for (int x = 10; x < 14; ++x) img.indices[static_cast<std::size_t>(20) * img.width + x] ^= 1;
  save_indexed(w.edit + "/" + file, img);
  const auto before = w.tree_but("preview");

  const Kit p = w.preview(w.dir.file("preview"));
  ASSERT_EQ(p.code, 0) << p.err;
  EXPECT_EQ(p.out, "");
  EXPECT_EQ(p.err, "celkit: preview: 1 edited picture, 1 byte range rewritten; no data file written\n"
                   "celkit: the new file's pictures are in " + w.dir.file("preview/z_back01") + "\n");
  EXPECT_EQ(w.tree_but("preview"), before) << "the preview wrote outside its folder";

  const Kit c = test::run_kit({"compare", w.orig, w.dir.file("preview")});
  EXPECT_EQ(c.code, 1) << c.err;
  EXPECT_EQ(c.out, "z_back01 (Z_BACK01): 1 changed, facts differ: input_sha256\n"
                   "  z_back01: 4 pixels in 10,20 4 x 1\n"
                   "celkit: 1 of 1 inputs differ: 1 picture changed, 0 added, 0 removed\n");

  // Asked for, the report says what the preview is of.
  ASSERT_EQ(w.preview(w.dir.file("preview"), {"--report", w.dir.file("r.json")}).code, 0);
  const json report = test::read_json(w.dir.file("r.json"));
  EXPECT_FALSE(report["written"].get<bool>());
  EXPECT_EQ(report["preview"], w.dir.file("preview"));
  EXPECT_EQ(report["edited"], json::array({file}));

  // The same as exporting the file the import writes.
  const Kit im = test::run_kit({"import", w.edit, "--data", w.data, "-o", w.dir.file("new/Z_BACK01.CVT")});
  ASSERT_EQ(im.code, 0) << im.err;
  ASSERT_EQ(test::run_kit({"export", w.dir.file("new/Z_BACK01.CVT"), "--json", "--pages", "-q", "-o", w.dir.file("again")}).code, 0);
  auto preview = test::tree(w.dir.file("preview")), again = test::tree(w.dir.file("again"));
  ASSERT_EQ(preview.size(), again.size());
  const auto manifest = [](const Bytes& b) {
    json j = json::parse(b.begin(), b.end());
    j.erase("input_path");  // where each export read its bytes from
    return j;
  };
  for (const auto& [name, bytes] : again) {
    ASSERT_TRUE(preview.count(name)) << name;
    if (name == "z_back01/Z_BACK01.json") EXPECT_EQ(manifest(preview[name]), manifest(bytes));
    else EXPECT_EQ(preview[name], bytes) << name;
  }
}

// The options of the export folder as its manifest records them (pages,
// sheet, palettes, the compact form, opaque, BMP) are the preview's: the
// preview of an unedited folder is the original export, byte for byte, and
// compare finds no difference.
TEST(ImportPreview, TakesTheExportsOptionsAndOfAnUneditedFolderIsTheOriginal) {
  const std::vector<std::vector<std::string>> option_sets = {
      {"--pages", "--sheet", "--palette", "--compact"}, {"--opaque", "--sheet"}, {"--format", "bmp"}};
  for (const auto& options : option_sets) {
    std::string what;
    for (const std::string& o : options) what += o + " ";
    const Work w(test::kPlbaro, options);
    const Kit p = w.preview(w.dir.file("preview"));
    ASSERT_EQ(p.code, 0) << what << p.err;
    EXPECT_EQ(test::tree(w.dir.file("preview")), test::tree(w.orig)) << what;
    const Kit c = test::run_kit({"compare", w.orig, w.dir.file("preview")});
    EXPECT_EQ(c.code, 0) << what << c.out << c.err;
    if (options.front() != "--format") continue;
    // BMP exports are compared too: one pixel changed in a BMP is found.
    Bytes bmp = test::read_file(w.dir.file("preview/d_plbaro/plbar000.bmp"));
    const std::size_t at = 1078 + 7 * 256 + 9;  // row 7 from the bottom, column 9
    bmp[at] = static_cast<std::uint8_t>(bmp[at] + 1);
    w.dir.write("preview/d_plbaro/plbar000.bmp", bmp);
    const Kit d = test::run_kit({"compare", w.orig, w.dir.file("preview")});
    EXPECT_EQ(d.code, 1) << d.out << d.err;
    EXPECT_NE(d.out.find("  plbar000: 1 pixel in 9,232 1 x 1\n"), std::string::npos) << d.out;
  }
}

// Refused, with nothing written anywhere: a preview folder that is, lies in
// or holds the export folder, one that would hold the data file or the
// report, or is the data file; a refused edit. -o with --preview is a usage
// error.
TEST(ImportPreview, RefusalsWriteNothing) {
  const Work w(test::kBack01, {});
  struct Case {
    std::string name;
    std::string preview;
    std::vector<std::string> more;
    std::string message;
  };
  const std::string folder = w.dir.file("edit/z_back01");
  const std::vector<Case> cases = {
      {"the export folder", w.dir.file("edit"), {}, "the preview folder " + folder + " is the export folder " + folder},
      {"inside it", folder + "/sub", {}, "the preview folder " + folder + "/sub/z_back01 is inside the export folder"},
      {"through ..", w.dir.file("orig/../edit"), {}, "is the export folder " + folder},
      {"the data file", w.data, {}, "the preview folder " + w.data + " is the data file itself"},
      {"holding the report", w.dir.file("p"), {"--report", w.dir.file("p/z_back01/r.json")},
       "holds the report " + w.dir.file("p/z_back01/r.json")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = test::tree(w.dir.path());
    const Kit p = w.preview(c.preview, c.more);
    EXPECT_EQ(p.code, 1) << p.err;
    EXPECT_EQ(p.err.rfind("celkit: import refused: ", 0), 0u) << p.err;
    EXPECT_NE(p.err.find(c.message), std::string::npos) << p.err;
    EXPECT_EQ(test::tree(w.dir.path()), before);
  }
  {
    // An export folder below the preview's folder for its kind.
    fs::create_directories(w.dir.file("h/z_back01"));
    fs::copy(folder, w.dir.file("h/z_back01/in"), fs::copy_options::recursive);
    const auto before = test::tree(w.dir.path());
    const Kit p = test::run_kit({"import", w.dir.file("h/z_back01/in"), "--data", w.data, "--preview", w.dir.file("h")});
    EXPECT_EQ(p.code, 1) << p.err;
    EXPECT_NE(p.err.find("the preview folder " + w.dir.file("h/z_back01") + " holds the export folder"), std::string::npos) << p.err;
    EXPECT_EQ(test::tree(w.dir.path()), before);
  }
  {
    // The data file in the preview's folder for its kind.
    test::TempDir d;
    fs::create_directories(d.file("z_back01"));
    fs::copy_file(w.data, d.file("z_back01/Z_BACK01.CVT"));
    const auto before = test::tree(d.path());
    const Kit p = test::run_kit({"import", w.edit, "--data", d.file("z_back01/Z_BACK01.CVT"), "--preview", d.path()});
    EXPECT_EQ(p.code, 1) << p.err;
    EXPECT_NE(p.err.find("holds the data file " + d.file("z_back01/Z_BACK01.CVT")), std::string::npos) << p.err;
    EXPECT_EQ(test::tree(d.path()), before);
  }
  {
    // An edit that cannot be honoured: no preview.
    kit::PngImage img = kit::read_png_file(folder + "/z_back01.png");
    img.width -= 1;
    img.indices.resize(static_cast<std::size_t>(img.width) * img.height);
    save_indexed(folder + "/z_back01.png", img);
    const auto before = test::tree(w.dir.path());
    const Kit p = w.preview(w.dir.file("preview"));
    EXPECT_EQ(p.code, 1) << p.err;
    EXPECT_NE(p.err.find("a picture's size cannot change"), std::string::npos) << p.err;
    EXPECT_EQ(test::tree(w.dir.path()), before);
    EXPECT_FALSE(fs::exists(w.dir.file("preview")));
  }
  const Kit both = test::run_kit({"import", w.edit, "--data", w.data, "--preview", w.dir.file("p"), "-o", w.dir.file("g")});
  EXPECT_EQ(both.code, 2);
  EXPECT_EQ(both.err, "celkit: --preview writes no data file: give -o FILE or --preview DIR, not both\n"
                      "Try 'celkit import --help' for more information.\n");
  const Kit neither = test::run_kit({"import", w.edit, "--data", w.data});
  EXPECT_EQ(neither.code, 2);
  EXPECT_NE(neither.err.find("import needs -o FILE, the new data file (or --preview DIR)"), std::string::npos);
}

}  // namespace
