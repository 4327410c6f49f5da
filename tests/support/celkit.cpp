/*
 * Runs celkit for tests, either through its entry function or as a separate process, and returns
 * exit code and output in the same struct. Input comes from generated sample files, cached per
 * kind and written under names built from the kind table. After a run, the folder listing and the
 * JSON readers turn what is on disk into values that a test can compare. A fixed option screen and
 * an indexed PNG writer supply input whose pixels and palette are known exactly.
 */
#include "support/celkit.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "format/ascii.hpp"
#include "format/kinds.hpp"
#include "kit/app/cli.hpp"
#include "kit/io/files.hpp"
#include "kit/io/png_file.hpp"
#include "samples/sample_files.hpp"

namespace test {

namespace fs = std::filesystem;

Kit run_kit(std::vector<std::string> args, bool terminal, std::function<int()> columns) {
  // The program name takes the place of argv[0]. It goes in before the pointers are collected,
  // because argv points into these strings and a later insertion could leave it dangling.
  args.insert(args.begin(), "celkit");
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  std::ostringstream out, err;
  Kit k;
  k.code = kit::celkit_main(static_cast<int>(argv.size()), argv.data(),
                            kit::Console{out, err, terminal, true, std::move(columns)});
  k.out = out.str();
  k.err = err.str();
  return k;
}

std::string celkit_binary() { return CELKIT_BINARY; }

Kit run_celkit_binary(const std::string& dir, const std::vector<std::string>& args) {
  const Run run = run_program_in(celkit_binary(), dir, args);
  return Kit{run.code, run.out, run.err};
}

std::string file_name(int kind) { return std::string(cel::kind_names[kind]) + ".CVT"; }
std::string folder_of(int kind) { return cel::ascii_lower(cel::kind_names[kind]); }

const Bytes& sample(int kind) {
  // The map lives until the program ends and its nodes don't move, so a returned reference stays
  // valid while samples of other kinds are added.
  static std::map<int, Bytes> made;
  auto it = made.find(kind);
  if (it == made.end()) it = made.emplace(kind, cels::sample_file(kind)).first;
  return it->second;
}

void write_samples(const TempDir& dir, const std::vector<int>& kinds) {
  for (int k : kinds) dir.write(file_name(k), sample(k));
}

std::vector<int> all_kinds() {
  std::vector<int> v(cel::kKindCount);
  for (int k = 0; k < cel::kKindCount; ++k) v[static_cast<std::size_t>(k)] = k;
  return v;
}

nlohmann::json read_json(const std::string& path) {
  // A file that can't be opened reads as empty, which the parser rejects by throwing, so a missing
  // manifest doesn't pass as an empty object.
  const Bytes b = read_file(path);
  return nlohmann::json::parse(std::string(b.begin(), b.end()));
}

nlohmann::json read_manifest(const std::string& folder, int kind) {
  return read_json(folder + "/" + cel::kind_names[kind] + ".json");
}

std::map<std::string, Bytes> tree(const std::string& root) {
  std::map<std::string, Bytes> out;
  if (!fs::exists(root)) return out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string rel = fs::relative(e.path(), root).string();
    // The status of the entry itself, not of a link's target: a symbolic link to a regular file is
    // therefore listed as not a file.
    const fs::file_type t = e.symlink_status().type();
    if (t == fs::file_type::regular) out[rel] = read_file(e.path().string());
    else if (t != fs::file_type::directory) out[rel + " (not a file)"] = {};
    else if (e.path().filename().string().rfind(".celkit", 0) == 0) out[rel] = {};
  }
  return out;
}

bool is_sprite_picture(int kind, std::size_t index, std::size_t count) {
  switch (cel::family_of(kind)) {
    case cel::Family::Background: return false;
    case cel::Family::Finale: return index >= 3;
    // The last five pictures are full-screen: of 8 pictures, indexes 0 to 2 are sprites and 3 to 7
    // are not. Adding to index instead of subtracting from count avoids unsigned wrap-around when
    // count is below five.
    case cel::Family::Ending: return kind != kEndJob && index + 5 < count;
    default: return true;
  }
}

celb::OptionFile option_fixture() {
  celb::OptionFile f;
  celb::Frame a;
  a.parts = {celb::Part{-8, -12, 0, 0x00, 16, 8, 0}, celb::Part{4, 2, 2, 0x00, 2, 2, 0x0201}};
  celb::Frame b;
  b.parts = {celb::Part{0, 0, 2, 0x00, 2, 2, 0x0100}};
  f.frames.frames = {a, b};
  f.sub_palettes.clear();
  // Each later word carries its own index, so a wrong lookup shows in the value: word 1 is 0x0101
  // and word 367 is 0x026F.
  for (int k = 0; k < 368; ++k) f.sub_palettes.push_back(static_cast<std::uint16_t>(k == 0 ? 0 : 0x0100 + k));
  f.cells1.output = Bytes(16384, 0x11);
  f.cells2.output = Bytes(16384, 0);
  // The low nibble is the left pixel, so 0x21 gives 1 then 2. A row of 128 four-bit pixels takes
  // 64 bytes, which puts byte 64 directly below byte 0.
  f.cells2.output[0] = 0x21;
  f.cells2.output[64] = 0x43;
  return f;
}

// ================================================================ pictures

// Every sample file, exported as BMP, gives the converter's files byte for

void save_indexed(const std::string& path, const kit::PngImage& img) {
  // Room for 256 entries of four bytes in blue, green, red, 0 order, while the picture's palette
  // starts with red. Entries past the palette's end stay zero, and its real length is passed on
  // separately.
  std::vector<std::uint8_t> table(1024, 0);
  for (std::size_t i = 0; i < img.palette.size(); ++i) {
    table[4 * i] = img.palette[i][2];
    table[4 * i + 1] = img.palette[i][1];
    table[4 * i + 2] = img.palette[i][0];
  }
  const bool transparent0 = !img.palette.empty() && img.palette[0][3] == 0;
  const std::filesystem::path where(path);
  const kit::Folder folder = kit::Folder::named(where.parent_path().string());
  kit::AtomicFile file(folder, where.filename().string(), nullptr);
  kit::PngFile png(file, kit::PngShape{img.width, img.height, false, table.data(), transparent0,
                                       static_cast<int>(img.palette.size()), 8});
  for (int y = 0; y < img.height; ++y) png.write_row(img.indices.data() + static_cast<std::size_t>(y) * img.width);
  // The PNG has to be ended before the commit, so that the file committed already holds its
  // closing data.
  png.finish();
  file.commit();
}

}  // namespace test
