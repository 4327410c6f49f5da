// celkit end to end: the exported trees checked against celdump's bitmaps,
// PNG files decoded back with libpng, manifests and atlases parsed, and the
// command line's outcomes (exit codes, messages, read-only inputs, parallel
// runs). Inputs are the sample files and small files made with the builder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "builder/layouts.hpp"
#include "format/ascii.hpp"
#include "format/kinds.hpp"
#include "convert/convert.hpp"
#include "kit/app/cli.hpp"
#include "kit/export/export.hpp"
#include "kit/io/error.hpp"
#include "kit/io/files.hpp"
#include "kit/model/inputs.hpp"
#include "picture/bmp.hpp"
#include "kit/export/sheet.hpp"
#include "samples/sample_files.hpp"
#include "support/harness.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::Bytes;

constexpr int kPlbaro = cel::find_kind("D_PLBARO");
constexpr int kInbaro = cel::find_kind("D_INBARO");
constexpr int kMorning = cel::find_kind("D_MORNIN");
constexpr int kOption = cel::find_kind("D_OPTION");
constexpr int kSelcom = cel::find_kind("D_SELCOM");
constexpr int kFinale = cel::find_kind("D_FINBAR");
constexpr int kBack01 = cel::find_kind("Z_BACK01");
constexpr int kBack02 = cel::find_kind("Z_BACK02");
constexpr int kEnding = cel::find_kind("D_ENDBAR");
constexpr int kEndJob = cel::find_kind("D_ENDJOB");

// ---------------------------------------------------------------- running celkit

struct Kit {
  int code = -1;
  std::string out;
  std::string err;
};

Kit run_kit(std::vector<std::string> args, bool terminal = false) {
  args.insert(args.begin(), "celkit");
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  std::ostringstream out, err;
  Kit k;
  k.code = kit::celkit_main(static_cast<int>(argv.size()), argv.data(), kit::Console{out, err, terminal});
  k.out = out.str();
  k.err = err.str();
  return k;
}

// The real executable, in `dir`, with standard output and error captured.
Kit run_binary(const std::string& dir, const std::vector<std::string>& args) {
  const test::Run run = test::run_program_in(CELKIT_BINARY, dir, args);
  return Kit{run.code, run.out, run.err};
}

// ---------------------------------------------------------------- files

std::string file_name(int kind) { return std::string(cel::kind_names[kind]) + ".CVT"; }
std::string folder_of(int kind) { return cel::ascii_lower(cel::kind_names[kind]); }

// The sample file of a kind, made once per test program (making them all
// takes a while in a sanitizer build).
const Bytes& sample(int kind) {
  static std::map<int, Bytes> made;
  auto it = made.find(kind);
  if (it == made.end()) it = made.emplace(kind, cels::sample_file(kind)).first;
  return it->second;
}

void write_samples(const test::TempDir& dir, const std::vector<int>& kinds) {
  for (int k : kinds) dir.write(file_name(k), sample(k));
}

std::vector<int> all_kinds() {
  std::vector<int> v(cel::kKindCount);
  for (int k = 0; k < cel::kKindCount; ++k) v[static_cast<std::size_t>(k)] = k;
  return v;
}

Bytes slurp(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  Bytes b(static_cast<std::size_t>(fs::file_size(path)));
  f.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(b.size()));
  return b;
}

// Every file under root by relative path; scratch folders left behind show up too.
std::map<std::string, Bytes> tree(const std::string& root) {
  std::map<std::string, Bytes> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string rel = fs::relative(e.path(), root).string();
    if (e.is_regular_file()) out[rel] = slurp(e.path());
    else if (e.is_directory() && e.path().filename().string().rfind(".celkit", 0) == 0) out[rel] = {};
  }
  return out;
}

json read_json(const std::string& path) {
  const Bytes b = slurp(path);
  return json::parse(std::string(b.begin(), b.end()));
}

// ---------------------------------------------------------------- PNG read back

struct Png {
  bool ok = false;
  int width = 0, height = 0;
  int colour_type = -1, bit_depth = 0;
  std::vector<png_color> palette;
  bool has_trns = false;
  std::vector<png_byte> trns;
  Bytes pixels;  // rows top-down: one byte per pixel (indexed) or four (RGBA)
  int channels() const { return colour_type == PNG_COLOR_TYPE_RGBA ? 4 : 1; }
  const png_byte* at(int x, int y) const {
    return pixels.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) *
                               static_cast<std::size_t>(channels());
  }
};

bool read_png_into(png_structp png, png_infop info, std::FILE* fp, Png* out) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_init_io(png, fp);
  png_read_info(png, info);
  out->width = static_cast<int>(png_get_image_width(png, info));
  out->height = static_cast<int>(png_get_image_height(png, info));
  out->colour_type = png_get_color_type(png, info);
  out->bit_depth = png_get_bit_depth(png, info);
  png_colorp pal = nullptr;
  int n = 0;
  if (png_get_PLTE(png, info, &pal, &n)) out->palette.assign(pal, pal + n);
  png_bytep trans = nullptr;
  int nt = 0;
  if (png_get_tRNS(png, info, &trans, &nt, nullptr)) {
    out->has_trns = true;
    out->trns.assign(trans, trans + nt);
  }
  const std::size_t row = png_get_rowbytes(png, info);
  out->pixels.resize(row * static_cast<std::size_t>(out->height));
  for (int y = 0; y < out->height; ++y) png_read_row(png, out->pixels.data() + row * static_cast<std::size_t>(y), nullptr);
  png_read_end(png, nullptr);
  return true;
}

Png read_png(const std::string& path) {
  Png p;
  std::FILE* fp = std::fopen(path.c_str(), "rb");
  if (fp == nullptr) {
    ADD_FAILURE() << "cannot open " << path;
    return p;
  }
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  p.ok = read_png_into(png, info, fp, &p);
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(fp);
  EXPECT_TRUE(p.ok) << "libpng could not read " << path;
  return p;
}

// The PNG holds the bitmap's picture: same size, palette and index of every pixel.
void expect_same_picture(const Png& png, const test::Bmp& bmp, const std::string& what) {
  ASSERT_TRUE(png.ok) << what;
  ASSERT_EQ(png.colour_type, PNG_COLOR_TYPE_PALETTE) << what;
  ASSERT_EQ(png.bit_depth, 8) << what;
  ASSERT_EQ(png.width, bmp.width) << what;
  ASSERT_EQ(png.height, bmp.height) << what;
  ASSERT_EQ(png.palette.size(), 256u) << what;
  // The palette as a bitmap colour table (blue, green, red, 0).
  Bytes table;
  for (const png_color& c : png.palette) table.insert(table.end(), {c.blue, c.green, c.red, 0});
  ASSERT_EQ(table, bmp.colours) << what;
  ASSERT_EQ(png.pixels, bmp.pixels) << what;
}

void expect_transparency(const Png& png, bool transparent, const std::string& what) {
  EXPECT_EQ(png.has_trns, transparent) << what;
  if (transparent && png.has_trns) {
    // Index 0 transparent, every other index opaque (entries past the chunk are opaque).
    ASSERT_EQ(png.trns.size(), 1u) << what;
    EXPECT_EQ(png.trns[0], 0) << what;
  }
}

// Which pictures of a kind's file are sprite frames, by the layout of its
// family: full-screen pictures are the first three of a finale file, the last
// five of an ending file (both of D_ENDJOB), and the one background picture.
bool is_sprite_picture(int kind, std::size_t index, std::size_t count) {
  switch (cel::family_of(kind)) {
    case cel::Family::Background: return false;
    case cel::Family::Finale: return index >= 3;
    case cel::Family::Ending: return kind != kEndJob && index + 5 < count;
    default: return true;
  }
}

std::vector<std::string> bmp_names(const std::map<std::string, Bytes>& files) {
  std::vector<std::string> v;
  for (const auto& [name, bytes] : files) v.push_back(name);
  return v;
}

// ---------------------------------------------------------------- builder fixtures

// An option screen of two frames with known parts: page 0 holds nibbles 1
// (logical pages 0 and 1), the second block starts with 2 x 2 pixels 1 2 / 3 4
// (logical page 2). Sub-palette area word k is 0x0100 + k, word 0 the marker.
celb::OptionFile option_fixture() {
  celb::OptionFile f;
  celb::Frame a;
  a.parts = {celb::Part{-8, -12, 0, 0x00, 16, 8, 0}, celb::Part{4, 2, 2, 0x00, 2, 2, 0x0201}};
  celb::Frame b;
  b.parts = {celb::Part{0, 0, 2, 0x00, 2, 2, 0x0100}};
  f.frames.frames = {a, b};
  f.sub_palettes.clear();
  for (int k = 0; k < 368; ++k) f.sub_palettes.push_back(static_cast<std::uint16_t>(k == 0 ? 0 : 0x0100 + k));
  f.cells1.output = Bytes(16384, 0x11);
  f.cells2.output = Bytes(16384, 0);
  f.cells2.output[0] = 0x21;
  f.cells2.output[64] = 0x43;
  return f;
}

// ================================================================ pictures

// Every sample file, exported as BMP, gives the converter's files byte for
// byte; exported as PNG, every picture decodes to the bitmap's palette and
// pixels, with the transparent colour exactly on sprite frames (and nowhere
// with --opaque, tried on one file of each family).
TEST(CelkitExport, BmpIsCeldumpsAndPngHoldsTheSamePictures) {
  const std::set<int> opaque_kinds = {kPlbaro, kInbaro, kMorning, kOption, kSelcom, kFinale, kBack01, kEnding, kEndJob};
  test::TempDir in, some, bmp_out, png_out, opaque_out;
  write_samples(in, all_kinds());
  for (int k : opaque_kinds) some.write(file_name(k), sample(k));
  ASSERT_EQ(run_kit({"export", in.path(), "-o", bmp_out.path(), "--format", "bmp", "-q"}).code, 0);
  ASSERT_EQ(run_kit({"export", in.path(), "-o", png_out.path(), "-q"}).code, 0);
  ASSERT_EQ(run_kit({"export", some.path(), "-o", opaque_out.path(), "--opaque", "-q"}).code, 0);

  for (int kind : all_kinds()) {
    SCOPED_TRACE(cel::kind_names[kind]);
    // The same library as celdump, in this process (the binary itself is
    // compared in the tests of failures and banded pictures below).
    const test::Conversion celdump = test::convert_in_process(kind, sample(kind));
    ASSERT_TRUE(celdump.ok) << celdump.message;
    ASSERT_FALSE(celdump.files.empty());
    const std::string sub = "/" + folder_of(kind);
    EXPECT_EQ(tree(bmp_out.path() + sub), celdump.files);

    const std::vector<std::string> names = bmp_names(celdump.files);  // in picture-number order
    std::set<std::string> pngs;
    for (std::size_t i = 0; i < names.size(); ++i) {
      const std::string png_name = names[i].substr(0, names[i].size() - 4) + ".png";
      pngs.insert(png_name);
      const test::Bmp bmp = test::parse_bmp(celdump.files.at(names[i]));
      const Png png = read_png(png_out.path() + sub + "/" + png_name);
      expect_same_picture(png, bmp, png_name);
      expect_transparency(png, is_sprite_picture(kind, i, names.size()), png_name);
      if (!opaque_kinds.count(kind)) continue;
      const Png opaque = read_png(opaque_out.path() + sub + "/" + png_name);
      expect_same_picture(opaque, bmp, png_name + " (opaque)");
      expect_transparency(opaque, false, png_name + " (opaque)");
    }
    std::set<std::string> present;
    for (const auto& [name, bytes] : tree(png_out.path() + sub)) present.insert(name);
    EXPECT_EQ(present, pngs) << "exactly the pictures, nothing left over";
  }
}

// Pictures larger than the canvas window are composed in bands; the PNG is
// still the bitmap's picture.
TEST(CelkitExport, BandedPicturesComeOutWhole) {
  test::TempDir in, out;
  for (int kind : {kBack01, kFinale}) in.write(file_name(kind), sample(kind));
  kit::ExportOptions options;
  options.output = out.path();
  options.canvas_window = 4096;
  for (int kind : {kBack01, kFinale}) {
    SCOPED_TRACE(cel::kind_names[kind]);
    const kit::ExportReport r = kit::export_input(kit::InputFile{in.file(file_name(kind)), kind}, options);
    ASSERT_TRUE(r.ok) << r.message;
    const test::Run celdump = test::run_celdump({cel::kind_names[kind]}, {{file_name(kind), sample(kind)}});
    ASSERT_EQ(r.pictures, static_cast<int>(celdump.written.size()));
    for (const auto& [name, bytes] : celdump.written) {
      const std::string png = out.path() + "/" + folder_of(kind) + "/" + name.substr(0, name.size() - 4) + ".png";
      expect_same_picture(read_png(png), test::parse_bmp(bytes), name);
    }
  }
}

// --compact: the same indices as the bitmap, in the fewest bits that hold
// the highest one (or in 8 where that deflates smaller), with the palette
// cut right after it (the entries kept are the bitmap's). Every sample file, held whole and, for a few, cut into bands
// (the streamed path); the files are smaller than the full form's in all.
TEST(CelkitExport, CompactHoldsTheSameIndicesInTheFewestBits) {
  test::TempDir in, full_out, compact_out, banded_out;
  write_samples(in, all_kinds());
  ASSERT_EQ(run_kit({"export", in.path(), "-o", full_out.path(), "-q"}).code, 0);
  ASSERT_EQ(run_kit({"export", in.path(), "-o", compact_out.path(), "--compact", "-q"}).code, 0);
  const std::set<int> banded_kinds = {kBack01, kFinale, kPlbaro};
  for (int kind : banded_kinds) {
    kit::ExportOptions options;
    options.output = banded_out.path();
    options.compact = true;
    options.canvas_window = 4096;
    const kit::ExportReport r = kit::export_input(kit::InputFile{in.file(file_name(kind)), kind}, options);
    ASSERT_TRUE(r.ok) << r.message;
  }
  std::map<int, int> depths;  // bits per pixel -> pictures
  std::uintmax_t compact_bytes = 0, full_bytes = 0;
  for (int kind : all_kinds()) {
    SCOPED_TRACE(cel::kind_names[kind]);
    const test::Conversion celdump = test::convert_in_process(kind, sample(kind));
    ASSERT_TRUE(celdump.ok) << celdump.message;
    const std::string sub = "/" + folder_of(kind) + "/";
    for (const auto& [name, bytes] : celdump.files) {
      const std::string png_name = name.substr(0, name.size() - 4) + ".png";
      const test::Bmp bmp = test::parse_bmp(bytes);
      int highest = 0;
      for (std::uint8_t v : bmp.pixels) highest = std::max<int>(highest, v);
      const int fewest = highest < 2 ? 1 : highest < 4 ? 2 : highest < 16 ? 4 : 8;
      std::vector<std::string> paths = {compact_out.path() + sub + png_name};
      if (banded_kinds.count(kind)) paths.push_back(banded_out.path() + sub + png_name);
      for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        const Png png = read_png(path);
        ASSERT_TRUE(png.ok);
        ASSERT_EQ(png.colour_type, PNG_COLOR_TYPE_PALETTE);
        ASSERT_TRUE(png.bit_depth == fewest || png.bit_depth == 8) << png.bit_depth;
        const int bits = png.bit_depth;
        ASSERT_EQ(png.width, bmp.width);
        ASSERT_EQ(png.height, bmp.height);
        Bytes table;
        for (const png_color& c : png.palette) table.insert(table.end(), {c.blue, c.green, c.red, 0});
        ASSERT_EQ(table, Bytes(bmp.colours.begin(), bmp.colours.begin() + 4 * (highest + 1)));
        // Rows of packed indices, leftmost pixel in the high bits.
        const std::size_t row_bytes = (static_cast<std::size_t>(png.width) * static_cast<std::size_t>(bits) + 7) / 8;
        Bytes indices;
        for (int y = 0; y < png.height; ++y) {
          for (int x = 0; x < png.width; ++x) {
            const std::size_t bit = static_cast<std::size_t>(x) * static_cast<std::size_t>(bits);
            const std::uint8_t b = png.pixels[static_cast<std::size_t>(y) * row_bytes + bit / 8];
            indices.push_back(static_cast<std::uint8_t>((b >> (8 - bits - bit % 8)) & ((1 << bits) - 1)));
          }
        }
        ASSERT_EQ(indices, bmp.pixels);
        expect_transparency(png, read_png(full_out.path() + sub + png_name).has_trns, png_name);
      }
      compact_bytes += fs::file_size(compact_out.path() + sub + png_name);
      full_bytes += fs::file_size(full_out.path() + sub + png_name);
      ++depths[read_png(compact_out.path() + sub + png_name).bit_depth];
    }
  }
  // The samples reach the packed forms, not only 8 bits.
  EXPECT_GT(depths[8], 0);
  EXPECT_GT(depths[1] + depths[2] + depths[4], 0) << "no sample picture fits in fewer than 8 bits";
  EXPECT_LT(compact_bytes, full_bytes);
}

// What the progress line counts within a file: for each picture, how much
// of the input the conversion has been through. It grows through the file,
// also for portraits, whose palette lies at the end but is read first and
// whose reader goes back to the frame table for every frame, and it never
// passes the file's size.
TEST(CelkitExport, PicturesTellHowFarIntoTheInput) {
  test::TempDir in, out;
  write_samples(in, {0, kEnding});
  kit::ExportOptions options;
  options.output = out.path();
  for (int kind : {0, kEnding}) {
    SCOPED_TRACE(cel::kind_names[kind]);
    std::vector<std::int64_t> at;
    const kit::ExportReport r =
        kit::export_input(kit::InputFile{in.file(file_name(kind)), kind}, options, [&](std::int64_t n) { at.push_back(n); });
    ASSERT_TRUE(r.ok) << r.message;
    ASSERT_EQ(at.size(), static_cast<std::size_t>(r.pictures));
    const auto size = static_cast<std::int64_t>(sample(kind).size());
    EXPECT_LT(at.front(), size / 2) << "the first picture is made early in the file";
    EXPECT_GE(std::set<std::int64_t>(at.begin(), at.end()).size(), 2u);
    EXPECT_TRUE(std::is_sorted(at.begin(), at.end()));
    for (std::int64_t n : at) EXPECT_LE(n, size);
    EXPECT_GT(at.back(), at.front());
  }
}

// A PNG made in memory reaches its place whole or not at all: an older file
// of the name is replaced by the new bytes, a link there is left as it is
// (and its target too) with the reason, no temporary file is left, and a
// folder that is missing fails with the system's reason and makes nothing.
TEST(CelkitFiles, WholeFileReplacesWhatWasThere) {
  test::TempDir dir;
  const Bytes bytes = {1, 2, 3, 4, 5};
  dir.write("old.png", Bytes(100, 9));
  dir.write("target", Bytes{7});
  ASSERT_EQ(::symlink(dir.file("target").c_str(), dir.file("link.png").c_str()), 0);
  for (const char* name : {"old.png", "new.png"}) {
    SCOPED_TRACE(name);
    kit::write_file_replacing(dir.file(name), bytes.data(), bytes.size());
    EXPECT_EQ(test::read_file(dir.file(name)), bytes);
  }
  std::string refused;
  try {
    kit::write_file_replacing(dir.file("link.png"), bytes.data(), bytes.size());
  } catch (const kit::Error& e) {
    refused = e.what();
  }
  EXPECT_EQ(refused, "cannot write " + dir.file("link.png") + ": a symbolic link is in the way (it is left as it is)");
  EXPECT_TRUE(fs::is_symlink(dir.file("link.png")));
  EXPECT_EQ(test::read_file(dir.file("target")), Bytes{7});
  std::string message;
  try {
    kit::write_file_replacing(dir.file("missing/a.png"), bytes.data(), bytes.size(), kit::writer_tag());
  } catch (const kit::Error& e) {
    message = e.what();
  }
  EXPECT_EQ(message, "cannot create " + dir.file("missing/a.png") + ": No such file or directory");
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir.path())) left.insert(entry.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"old.png", "link.png", "new.png", "target"}));
}

// ================================================================ manifest

TEST(CelkitExport, ManifestDescribesPicturesOriginsAndParts) {
  test::TempDir in, out;
  in.write("D_OPTION.CVT", celb::option_file(option_fixture()));
  ASSERT_EQ(run_kit({"export", in.file("D_OPTION.CVT"), "-o", out.path(), "--json", "-q"}).code, 0);
  const std::string dir = out.path() + "/d_option/";
  const json m = read_json(dir + "D_OPTION.json");
  EXPECT_EQ(m["kind"], "D_OPTION");
  EXPECT_EQ(m["family"], "option screen");
  EXPECT_EQ(m["complete"], true);
  ASSERT_EQ(m["pictures"].size(), 2u);

  // The frames as built: part records (x, y, page, cell, w, h, attr).
  const celb::OptionFile built = option_fixture();
  for (std::size_t i = 0; i < 2; ++i) {
    const json& p = m["pictures"][i];
    SCOPED_TRACE(p.dump());
    const std::string file = p["file"];
    EXPECT_EQ(file, "d_opt00" + std::to_string(i) + ".png");
    const Png png = read_png(dir + file);
    EXPECT_EQ(p["width"], png.width);
    EXPECT_EQ(p["height"], png.height);
    EXPECT_EQ(p["sprite"], true);
    const int ox = p["origin"]["x"], oy = p["origin"]["y"];
    const std::vector<celb::Part>& parts = built.frames.frames[i].parts;
    ASSERT_EQ(p["parts"].size(), parts.size());
    for (std::size_t k = 0; k < parts.size(); ++k) {
      const json& q = p["parts"][k];
      const celb::Part& b = parts[k];
      // The part record's position is relative to the frame origin.
      EXPECT_EQ(q["dest"]["x"].get<int>() - ox, b.x);
      EXPECT_EQ(q["dest"]["y"].get<int>() - oy, b.y);
      EXPECT_EQ(q["dest"]["w"], b.w);
      EXPECT_EQ(q["dest"]["h"], b.h);
      EXPECT_EQ(q["source"]["page"], b.page);
      EXPECT_EQ(q["source"]["x"], (b.cell & 15) * 8);
      EXPECT_EQ(q["source"]["y"], (b.cell >> 4) * 8);
      EXPECT_EQ(q["source"]["w"], b.w);
      EXPECT_EQ(q["source"]["h"], b.h);
      EXPECT_EQ(q["bits"], 4);
      EXPECT_EQ(q["hflip"], (b.attr & 0x200) != 0);
      EXPECT_EQ(q["vflip"], (b.attr & 0x100) != 0);
      // Sub-palettes are packed into banks per frame, in ascending order.
      EXPECT_EQ(q["sub_palette"], (i == 0 && k == 1) ? 1 : 0);
      // The destination lies on the canvas in this fixture.
      EXPECT_GE(q["dest"]["x"].get<int>(), 0);
      EXPECT_LE(q["dest"]["x"].get<int>() + b.w, png.width);
      EXPECT_LE(q["dest"]["y"].get<int>() + b.h, png.height);
    }
  }
}

TEST(CelkitExport, ManifestOfFullScreenPicturesHasNoOrigin) {
  test::TempDir in, out;
  write_samples(in, {kBack01, kFinale});
  ASSERT_EQ(run_kit({"export", in.path(), "-o", out.path(), "--json", "--format", "bmp", "-q"}).code, 0);
  const json back = read_json(out.path() + "/z_back01/Z_BACK01.json");
  EXPECT_EQ(back["family"], "background");
  EXPECT_EQ(back["format"], "bmp");
  ASSERT_EQ(back["pictures"].size(), 1u);
  EXPECT_EQ(back["pictures"][0]["file"], "z_back01.bmp");
  EXPECT_EQ(back["pictures"][0]["width"], 320);
  EXPECT_EQ(back["pictures"][0]["height"], 240);
  EXPECT_EQ(back["pictures"][0]["sprite"], false);
  EXPECT_FALSE(back["pictures"][0].contains("origin"));
  EXPECT_TRUE(back["pictures"][0]["parts"].empty());

  const json fin = read_json(out.path() + "/d_finbar/D_FINBAR.json");
  ASSERT_GT(fin["pictures"].size(), 3u);
  // Listed in the order finished (picture 002 comes last); 000 to 002 are full-screen.
  for (const json& p : fin["pictures"]) {
    const bool frame = std::stoi(p["file"].get<std::string>().substr(5, 3)) >= 3;
    EXPECT_EQ(p["sprite"], frame) << p.dump();
    EXPECT_EQ(p.contains("origin"), frame) << p.dump();
    EXPECT_EQ(p["parts"].empty(), !frame) << p.dump();
  }
  EXPECT_EQ(fin["pictures"].back()["file"], "fnbar002.bmp");
}

// The digest of a file as coreutils' sha256sum gives it.
std::string sha256sum(const std::string& path) {
  std::FILE* pipe = ::popen(("sha256sum '" + path + "'").c_str(), "r");
  if (pipe == nullptr) return "";
  char buf[65] = {};
  const std::size_t n = std::fread(buf, 1, 64, pipe);
  ::pclose(pipe);
  return std::string(buf, n);
}

// What a user needs to trust an export: which bytes went in (size and
// SHA-256 of the input), with which options and which celkit, and how large
// each picture file came out.
TEST(CelkitExport, ManifestRecordsInputOptionsAndFileSizes) {
  test::TempDir in, png_out, bmp_out;
  write_samples(in, {kEnding, kBack01});
  ASSERT_EQ(run_kit({"export", in.path(), "-o", png_out.path(), "--json", "--sheet", "--compact", "--pages", "-q"}).code, 0);
  ASSERT_EQ(run_kit({"export", in.path(), "-o", bmp_out.path(), "--json", "--format", "bmp", "--opaque", "-q"}).code, 0);
  struct Case {
    std::string out;
    json options;
  };
  const std::vector<Case> cases = {
      {png_out.path(),
       {{"format", "png"}, {"opaque", false}, {"sheet", true}, {"palette", false}, {"compact", true}, {"pages", true}}},
      {bmp_out.path(),
       {{"format", "bmp"}, {"opaque", true}, {"sheet", false}, {"palette", false}, {"compact", false}, {"pages", false}}},
  };
  for (const Case& c : cases) {
    for (int kind : {kEnding, kBack01}) {
      SCOPED_TRACE(c.out + " " + cel::kind_names[kind]);
      const std::string dir = c.out + "/" + folder_of(kind) + "/";
      const json m = read_json(dir + cel::kind_names[kind] + ".json");
      EXPECT_EQ(m["input"], file_name(kind));
      EXPECT_EQ(m["input_path"], in.file(file_name(kind)));
      EXPECT_EQ(m["input_size"], sample(kind).size());
      EXPECT_EQ(m["input_sha256"], sha256sum(in.file(file_name(kind))));
      EXPECT_EQ(m["options"], c.options);
      EXPECT_EQ("celkit " + m["celkit"].get<std::string>() + "\n", run_kit({"--version"}).out);
      ASSERT_FALSE(m["pictures"].empty());
      for (const json& p : m["pictures"]) {
        EXPECT_EQ(p["bytes"], fs::file_size(dir + p["file"].get<std::string>())) << p["file"];
      }
    }
  }
  // The digest itself, on the test vector everybody knows.
  test::TempDir any;
  any.write("abc", {'a', 'b', 'c'});
  const kit::FileDigest abc = kit::digest_file(any.file("abc"));
  EXPECT_EQ(abc.size, 3u);
  EXPECT_EQ(abc.sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// Every picture's role, by the layout of its family: sprite frames drawn
// from parts, the finale's and ending's pictures stored as page columns, the
// ending's screen of raw pages, the one background picture.
TEST(CelkitExport, ManifestNamesEachPicturesRole) {
  test::TempDir in, out;
  write_samples(in, all_kinds());
  ASSERT_EQ(run_kit({"export", in.path(), "-o", out.path(), "--json", "-q"}).code, 0);
  for (int kind : all_kinds()) {
    SCOPED_TRACE(cel::kind_names[kind]);
    const json m = read_json(out.path() + "/" + folder_of(kind) + "/" + cel::kind_names[kind] + ".json");
    // By picture number: the manifest lists them in the order finished.
    std::map<std::string, std::string> role;
    for (const json& p : m["pictures"]) role[p["file"]] = p["role"];
    std::size_t i = 0;
    for (const auto& [file, r] : role) {
      std::string want = is_sprite_picture(kind, i, role.size()) ? "sprite_frame" : "page_column";
      if (cel::family_of(kind) == cel::Family::Background) want = "background";
      if (cel::family_of(kind) == cel::Family::Ending && !is_sprite_picture(kind, i, role.size()) &&
          (kind == kEndJob ? i == 0 : i + 5 == role.size())) {
        want = "screen";
      }
      EXPECT_EQ(r, want) << file;
      ++i;
    }
  }
}

// Sequences: a portrait file's frame sets, one of them empty, give one
// sequence each in chain order, naming its frames in drawing order; sprite
// frames alone belong to one. The atlas's animations name the same frames,
// leave out the empty set, and each key is a frame of the atlas.
TEST(CelkitExport, SequencesFollowTheFrameSets) {
  const cel::PortraitOffsets& where = cel::portrait_offsets[kPlbaro];
  celb::PortraitFile f;
  f.palette_offset = where.portrait_palette_offset;
  f.cells_offset = where.portrait_cells_offset;
  celb::FrameSet a;
  a.frames = {celb::Frame{{celb::Part{0, 0, 0, 0, 8, 8, 0}}}, celb::Frame{{celb::Part{2, 2, 0, 0, 4, 4, 0}}},
              celb::Frame{{celb::Part{0, 0, 0, 1, 8, 8, 0}}}};
  a.cells.output = Bytes(16384, 9);
  celb::FrameSet empty;
  celb::FrameSet b;
  b.frames = {celb::Frame{{celb::Part{0, 0, 0, 0, 4, 4, 0}}}, celb::Frame{{celb::Part{1, 1, 0, 0, 3, 3, 0}}}};
  b.cells.output = Bytes(300, 2);
  f.sets = {a, empty, b};
  test::TempDir in, out;
  in.write(file_name(0), celb::portrait_file(f));
  ASSERT_EQ(run_kit({"export", in.path(), "-o", out.path(), "--json", "--sheet", "-q"}).code, 0);
  const std::string dir = out.path() + "/" + folder_of(0) + "/";
  const json m = read_json(dir + std::string(cel::kind_names[kPlbaro]) + ".json");
  const json want = json::parse(R"([
    {"name": "frame_set_0", "of": "frame set", "pictures": ["plbar000.png", "plbar001.png", "plbar002.png"]},
    {"name": "frame_set_1", "of": "frame set", "pictures": []},
    {"name": "frame_set_2", "of": "frame set", "pictures": ["plbar003.png", "plbar004.png"]}])");
  EXPECT_EQ(m["sequences"], want);
  for (const json& p : m["pictures"]) {
    const int n = std::stoi(p["file"].get<std::string>().substr(5, 3));
    EXPECT_EQ(p["sequence"], n < 3 ? "frame_set_0" : "frame_set_2") << p["file"];
  }
  const json atlas = read_json(dir + std::string(cel::kind_names[kPlbaro]) + "_sheet.json");
  EXPECT_EQ(atlas["animations"], json::parse(R"({"frame_set_0": ["plbar000", "plbar001", "plbar002"],
                                                  "frame_set_2": ["plbar003", "plbar004"]})"));
}

// Over the samples of every family with sprite frames: each sprite frame is
// in exactly one sequence, nothing else is in any, sequences hold runs of
// consecutive picture numbers, and every frame the atlas animates is a frame
// of the atlas. The command menu's sixteen frame lists are sixteen sequences.
TEST(CelkitExport, SequencesCoverEverySpriteFrameOfTheSamples) {
  test::TempDir in, out;
  write_samples(in, all_kinds());
  ASSERT_EQ(run_kit({"export", in.path(), "-o", out.path(), "--json", "--sheet", "-q"}).code, 0);
  for (int kind : all_kinds()) {
    SCOPED_TRACE(cel::kind_names[kind]);
    const std::string dir = out.path() + "/" + folder_of(kind) + "/";
    const json m = read_json(dir + cel::kind_names[kind] + ".json");
    std::map<std::string, std::string> in_sequence;
    for (const json& s : m["sequences"]) {
      int last = -1;
      for (const json& file : s["pictures"]) {
        EXPECT_TRUE(in_sequence.emplace(file, s["name"]).second) << file << " in two sequences";
        const int n = std::stoi(file.get<std::string>().substr(5, 3));
        if (last >= 0) {
          EXPECT_EQ(n, last + 1) << file;
        }
        last = n;
      }
    }
    for (const json& p : m["pictures"]) {
      const bool sprite = p["role"] == "sprite_frame";
      EXPECT_EQ(in_sequence.count(p["file"]), sprite ? 1u : 0u) << p["file"];
      EXPECT_EQ(p["sequence"], sprite ? json(in_sequence[p["file"]]) : json(nullptr)) << p["file"];
    }
    if (cel::family_of(kind) == cel::Family::CommandMenu) {
      EXPECT_EQ(m["sequences"].size(), 16u);
    }
    if (!m.contains("sheet")) continue;
    const json atlas = read_json(dir + cel::kind_names[kind] + "_sheet.json");
    std::size_t animated = 0;
    for (const auto& [name, keys] : atlas["animations"].items()) {
      ASSERT_FALSE(keys.empty()) << name;
      for (const json& key : keys) {
        EXPECT_TRUE(atlas["frames"].contains(key)) << name << ": " << key;
        EXPECT_EQ(in_sequence[key.get<std::string>() + ".png"], name) << key;
        ++animated;
      }
    }
    EXPECT_EQ(animated, atlas["frames"].size()) << "every frame on the sheet is in an animation";
  }
}

// ================================================================ palettes

// A GIMP palette file read back: its name, its columns and its colours.
struct Gpl {
  bool ok = false;
  std::string name;
  int columns = 0;
  std::vector<std::array<int, 3>> colours;
  std::vector<std::string> labels;
};

Gpl read_gpl(const std::string& path) {
  Gpl g;
  std::ifstream f(path);
  std::string line;
  if (!std::getline(f, line) || line != "GIMP Palette") return g;
  while (std::getline(f, line)) {
    if (line.rfind("Name: ", 0) == 0) {
      g.name = line.substr(6);
    } else if (line.rfind("Columns: ", 0) == 0) {
      g.columns = std::stoi(line.substr(9));
    } else if (line.empty() || line[0] == '#') {
      continue;
    } else {
      std::istringstream in(line);
      std::array<int, 3> c{};
      if (!(in >> c[0] >> c[1] >> c[2])) return g;
      for (int v : c) {
        if (v < 0 || v > 255) return g;
      }
      std::string label;
      std::getline(in >> std::ws, label);
      g.colours.push_back(c);
      g.labels.push_back(label);
    }
  }
  g.ok = true;
  return g;
}

// --palette over every family: each picture names a GIMP palette that
// parses (name, 16 columns, 256 colours) and holds exactly its PNG's
// palette, the manifest lists the same colours, and every palette file
// written is named by a picture.
TEST(CelkitPalette, GimpPalettesMatchThePngPalettes) {
  const std::vector<int> kinds = {0, 14, 26, kOption, 28, kFinale, kBack01, kEnding, kEndJob};
  test::TempDir in, out;
  write_samples(in, kinds);
  ASSERT_EQ(run_kit({"export", in.path(), "-o", out.path(), "--json", "--palette", "-q"}).code, 0);
  for (int kind : kinds) {
    SCOPED_TRACE(cel::kind_names[kind]);
    const std::string dir = out.path() + "/" + folder_of(kind) + "/";
    const json m = read_json(dir + cel::kind_names[kind] + ".json");
    EXPECT_EQ(m["options"]["palette"], true);
    std::set<std::string> named;
    for (const json& p : m["pictures"]) {
      const std::string file = p["file"];
      const std::string gpl = p["palette"];
      named.insert(gpl);
      const Gpl g = read_gpl(dir + gpl);
      ASSERT_TRUE(g.ok) << gpl;
      EXPECT_EQ(g.name.rfind(std::string(cel::kind_names[kind]) + " palette ", 0), 0u) << g.name;
      EXPECT_EQ(g.columns, 16);
      ASSERT_EQ(g.colours.size(), 256u) << gpl;
      EXPECT_EQ(g.labels[255], "Index 255");
      const Png png = read_png(dir + file);
      ASSERT_EQ(png.palette.size(), 256u);
      for (std::size_t c = 0; c < 256; ++c) {
        const std::array<int, 3> want = {png.palette[c].red, png.palette[c].green, png.palette[c].blue};
        ASSERT_EQ(g.colours[c], want) << file << " colour " << c;
      }
    }
    std::set<std::string> written;
    for (const auto& e : fs::directory_iterator(dir)) {
      const std::string name = e.path().filename().string();
      if (name.ends_with(".gpl") && name.find("_palette_") != std::string::npos) written.insert(name);
    }
    EXPECT_EQ(written, named);
    for (const json& entry : m["palettes"]) {
      const Gpl g = read_gpl(dir + entry["file"].get<std::string>());
      ASSERT_EQ(entry["colours"].size(), 256u);
      for (std::size_t c = 0; c < 256; ++c) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "#%02x%02x%02x", g.colours[c][0], g.colours[c][1], g.colours[c][2]);
        ASSERT_EQ(entry["colours"][c], hex) << entry["file"] << " colour " << c;
      }
    }
    EXPECT_EQ(m["palettes"].size(), named.size());
  }
}

// The option screen packs the sub-palettes a frame uses into banks: the
// manifest tells which sub-palette fills each bank, and the file's
// sub-palettes come out as one GIMP palette, a row of 16 colours each, the
// colours of the words stored in the file.
TEST(CelkitPalette, SubPaletteBanksOfTheOptionScreen) {
  const celb::OptionFile built = option_fixture();
  test::TempDir in, out;
  in.write("D_OPTION.CVT", celb::option_file(built));
  ASSERT_EQ(run_kit({"export", in.path(), "-o", out.path(), "--json", "--palette", "-q"}).code, 0);
  const std::string dir = out.path() + "/d_option/";
  const json m = read_json(dir + "D_OPTION.json");
  ASSERT_EQ(m["pictures"].size(), 2u);
  EXPECT_EQ(m["pictures"][0]["banks"], json::parse(R"([{"bank": 0, "sub_palette": 0}, {"bank": 1, "sub_palette": 1}])"));
  EXPECT_EQ(m["pictures"][1]["banks"], json::parse(R"([{"bank": 0, "sub_palette": 0}])"));
  EXPECT_EQ(m["sub_palettes_file"], "D_OPTION_sub_palettes.gpl");
  const Gpl g = read_gpl(dir + "D_OPTION_sub_palettes.gpl");
  ASSERT_TRUE(g.ok);
  EXPECT_EQ(g.name, "D_OPTION sub-palettes");
  EXPECT_EQ(g.columns, 16);
  ASSERT_EQ(g.colours.size(), 32u);
  ASSERT_EQ(m["sub_palettes"].size(), 2u);
  for (int sub = 0; sub < 2; ++sub) {
    EXPECT_EQ(m["sub_palettes"][static_cast<std::size_t>(sub)]["sub_palette"], sub);
    for (int c = 0; c < 16; ++c) {
      std::uint8_t entry[4];
      cel::colour_entry(built.sub_palettes[static_cast<std::size_t>(16 * sub + c)], entry);
      const std::array<int, 3> want = {entry[2], entry[1], entry[0]};
      EXPECT_EQ(g.colours[static_cast<std::size_t>(16 * sub + c)], want) << sub << " " << c;
      EXPECT_EQ(g.labels[static_cast<std::size_t>(16 * sub + c)],
                "Sub-palette " + std::to_string(sub) + " colour " + std::to_string(c));
    }
  }
  // Families without banks have none in the manifest and no sub-palette file.
  test::TempDir back_in, back_out;
  write_samples(back_in, {kBack01});
  ASSERT_EQ(run_kit({"export", back_in.path(), "-o", back_out.path(), "--json", "--palette", "-q"}).code, 0);
  const json back = read_json(back_out.path() + "/z_back01/Z_BACK01.json");
  EXPECT_FALSE(back["pictures"][0].contains("banks"));
  EXPECT_TRUE(back["sub_palettes"].empty());
  EXPECT_FALSE(fs::exists(back_out.path() + "/z_back01/Z_BACK01_sub_palettes.gpl"));
}

// ================================================================ sheets

// The atlas rectangles lie inside the sheet, do not overlap, and hold the
// frame's pixels: its colours, transparent where it has index 0, and nothing
// visible is trimmed away. The pivot is the frame origin.
void check_sheet(const std::string& dir, const std::string& kind, bool opaque) {
  SCOPED_TRACE(dir);
  const json m = read_json(dir + kind + ".json");
  const json atlas = read_json(dir + kind + "_sheet.json");
  EXPECT_EQ(m["sheet"], kind + "_sheet.png");
  EXPECT_EQ(atlas["meta"]["image"], kind + "_sheet.png");
  const Png sheet = read_png(dir + kind + "_sheet.png");
  ASSERT_EQ(sheet.colour_type, PNG_COLOR_TYPE_RGBA);
  ASSERT_EQ(sheet.width, atlas["meta"]["size"]["w"].get<int>());
  ASSERT_EQ(sheet.height, atlas["meta"]["size"]["h"].get<int>());

  std::set<std::string> sprites;
  std::vector<kit::Rect> placed;
  for (const json& p : m["pictures"]) {
    if (!p["sprite"].get<bool>()) continue;
    const std::string file = p["file"];
    const std::string key = file.substr(0, file.size() - 4);
    sprites.insert(key);
    ASSERT_TRUE(atlas["frames"].contains(key)) << key;
    const json& f = atlas["frames"][key];
    const kit::Rect r{f["frame"]["x"], f["frame"]["y"], f["frame"]["w"], f["frame"]["h"]};
    const kit::Rect kept{f["spriteSourceSize"]["x"], f["spriteSourceSize"]["y"], f["spriteSourceSize"]["w"],
                         f["spriteSourceSize"]["h"]};
    ASSERT_GE(r.x, 0);
    ASSERT_GE(r.y, 0);
    ASSERT_GE(r.w, 1);
    ASSERT_GE(r.h, 1);
    ASSERT_LE(r.x + r.w, sheet.width) << key;
    ASSERT_LE(r.y + r.h, sheet.height) << key;
    ASSERT_EQ(kept.w, r.w);
    ASSERT_EQ(kept.h, r.h);
    // One transparent pixel at least between any two frames.
    for (const kit::Rect& o : placed) {
      const bool apart = r.x + r.w + 1 <= o.x || o.x + o.w + 1 <= r.x || r.y + r.h + 1 <= o.y || o.y + o.h + 1 <= r.y;
      ASSERT_TRUE(apart) << key << " touches or overlaps another frame";
    }
    placed.push_back(r);
    EXPECT_EQ(f["sourceSize"]["w"], p["width"]);
    EXPECT_EQ(f["sourceSize"]["h"], p["height"]);
    EXPECT_DOUBLE_EQ(f["pivot"]["x"].get<double>(), p["origin"]["x"].get<double>() / p["width"].get<double>());
    EXPECT_DOUBLE_EQ(f["pivot"]["y"].get<double>(), p["origin"]["y"].get<double>() / p["height"].get<double>());
    if (opaque) {
      EXPECT_EQ(f["trimmed"], false);
    }

    const Png pic = read_png(dir + file);
    ASSERT_TRUE(kept.x >= 0 && kept.y >= 0 && kept.x + kept.w <= pic.width && kept.y + kept.h <= pic.height) << key;
    for (int y = 0; y < pic.height; ++y) {
      for (int x = 0; x < pic.width; ++x) {
        const png_byte v = *pic.at(x, y);
        const bool inside = x >= kept.x && x < kept.x + kept.w && y >= kept.y && y < kept.y + kept.h;
        if (!inside) {
          ASSERT_EQ(v, 0) << key << ": visible pixel " << x << "," << y << " trimmed away";
          continue;
        }
        const png_byte* s = sheet.at(r.x + x - kept.x, r.y + y - kept.y);
        if (v == 0 && !opaque) {
          ASSERT_EQ(s[3], 0) << key << " " << x << "," << y;
        } else {
          const png_color& c = pic.palette[v];
          ASSERT_EQ(s[0], c.red) << key << " " << x << "," << y;
          ASSERT_EQ(s[1], c.green) << key << " " << x << "," << y;
          ASSERT_EQ(s[2], c.blue) << key << " " << x << "," << y;
          ASSERT_EQ(s[3], 255) << key << " " << x << "," << y;
        }
      }
    }
  }
  EXPECT_EQ(atlas["frames"].size(), sprites.size()) << "one atlas frame per sprite frame, no other";
  // Outside the frames the sheet is transparent.
  for (int y = 0; y < sheet.height; ++y) {
    for (int x = 0; x < sheet.width; ++x) {
      const bool in_a_frame = std::any_of(placed.begin(), placed.end(), [x, y](const kit::Rect& r) {
        return x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h;
      });
      if (!in_a_frame) {
        ASSERT_EQ(sheet.at(x, y)[3], 0) << "sheet pixel " << x << "," << y << " between the frames";
      }
    }
  }
}

TEST(CelkitSheet, AtlasRectanglesHoldTheFrames) {
  test::TempDir in, out, opaque;
  write_samples(in, {kPlbaro, kMorning, kSelcom, kFinale, kEnding});
  in.write("D_OPTION.CVT", celb::option_file(option_fixture()));
  ASSERT_EQ(run_kit({"export", in.path(), "-o", out.path(), "--json", "--sheet", "-q"}).code, 0);
  ASSERT_EQ(run_kit({"export", in.path(), "-o", opaque.path(), "--json", "--sheet", "--opaque", "-q"}).code, 0);
  for (int kind : {kPlbaro, kMorning, kOption, kSelcom, kFinale, kEnding}) {
    check_sheet(out.path() + "/" + folder_of(kind) + "/", cel::kind_names[kind], false);
    check_sheet(opaque.path() + "/" + folder_of(kind) + "/", cel::kind_names[kind], true);
  }
}

TEST(CelkitSheet, NoSheetWithoutSpriteFrames) {
  test::TempDir in, out;
  write_samples(in, {kBack01, kEndJob});
  ASSERT_EQ(run_kit({"export", in.path(), "-o", out.path(), "--sheet", "--json", "-q"}).code, 0);
  for (int kind : {kBack01, kEndJob}) {
    const std::string dir = out.path() + "/" + folder_of(kind) + "/";
    EXPECT_FALSE(fs::exists(dir + cel::kind_names[kind] + "_sheet.png"));
    EXPECT_FALSE(fs::exists(dir + cel::kind_names[kind] + "_sheet.json"));
    EXPECT_FALSE(read_json(dir + cel::kind_names[kind] + ".json").contains("sheet"));
  }
}

// Shelf packing: every rectangle inside the sheet, none overlapping another
// or its padding, the order of the input kept.
TEST(CelkitSheet, ShelfPackingKeepsRectanglesApart) {
  const std::vector<std::vector<kit::Rect>> cases = {
      {{0, 0, 10, 10}},
      {{0, 0, 1, 1}, {0, 0, 1, 1}, {0, 0, 1, 1}},
      {{0, 0, 300, 2}, {0, 0, 2, 300}, {0, 0, 50, 50}},
      {{0, 0, 96, 64}, {0, 0, 96, 64}, {0, 0, 96, 64}, {0, 0, 96, 64}, {0, 0, 96, 64}},
      {{0, 0, 7, 3}, {0, 0, 3, 7}, {0, 0, 5, 5}, {0, 0, 1, 9}, {0, 0, 9, 1}, {0, 0, 4, 4}, {0, 0, 2, 8}},
  };
  for (const auto& sizes : cases) {
    kit::SheetSize sheet;
    const std::vector<kit::Rect> out = kit::pack_shelves(sizes, 1, sheet);
    ASSERT_EQ(out.size(), sizes.size());
    for (std::size_t i = 0; i < out.size(); ++i) {
      EXPECT_EQ(out[i].w, sizes[i].w);
      EXPECT_EQ(out[i].h, sizes[i].h);
      EXPECT_TRUE(out[i].x >= 0 && out[i].y >= 0 && out[i].x + out[i].w <= sheet.w && out[i].y + out[i].h <= sheet.h);
      for (std::size_t j = 0; j < i; ++j) {
        const kit::Rect& a = out[i];
        const kit::Rect& b = out[j];
        const bool apart = a.x + a.w + 1 <= b.x || b.x + b.w + 1 <= a.x || a.y + a.h + 1 <= b.y || b.y + b.h + 1 <= a.y;
        EXPECT_TRUE(apart) << "rectangles " << i << " and " << j;
      }
    }
  }
}

// ================================================================ command line outcomes

TEST(CelkitCommandLine, ReadOnlyInputFolderIsOnlyRead) {
  test::TempDir in, out;
  write_samples(in, {kBack01, kOption, 0});
  auto entries = [&] {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(in.path())) names.insert(e.path().filename().string());
    return names;
  };
  const std::map<std::string, Bytes> before = in.files();
  const std::set<std::string> names_before = entries();
  // Running as root the mode is not enforced; the folder's content is checked as well.
  ASSERT_EQ(::chmod(in.path().c_str(), 0555), 0);
  const Kit k = run_kit({"export", in.path(), "-o", out.path(), "--json", "--sheet", "-q"});
  ::chmod(in.path().c_str(), 0755);
  EXPECT_EQ(k.code, 0) << k.err;
  EXPECT_EQ(in.files(), before);
  EXPECT_EQ(entries(), names_before) << "nothing was added to the input folder";
  EXPECT_TRUE(fs::exists(out.path() + "/z_back01/z_back01.png"));
  EXPECT_TRUE(fs::exists(out.path() + "/d_option/D_OPTION_sheet.png"));
  EXPECT_TRUE(fs::exists(out.path() + "/d_plbaro/D_PLBARO.json"));
}

// A broken file among good ones: its message with its path, exit code 1,
// and the others exported in full.
TEST(CelkitCommandLine, FailingInputDoesNotStopTheOthers) {
  test::TempDir in, out;
  write_samples(in, {kBack01, kOption});
  Bytes cut = sample(kBack02);
  cut.resize(cut.size() / 2);
  in.write("Z_BACK02.CVT", cut);
  const Kit k = run_kit({"export", in.path(), "-o", out.path(), "--json", "-j", "3"});
  EXPECT_EQ(k.code, 1);
  EXPECT_NE(k.err.find("celkit: " + in.path() + "/Z_BACK02.CVT: the file ends at byte 41232, inside page 2 at 33312 "
                       "(16384 bytes)\n"),
            std::string::npos)
      << k.err;
  EXPECT_NE(k.err.find("2 of 3 inputs exported"), std::string::npos) << k.err;
  EXPECT_NE(k.err.find("1 failed"), std::string::npos) << k.err;

  EXPECT_TRUE(fs::exists(out.path() + "/z_back01/z_back01.png"));
  const json opt = read_json(out.path() + "/d_option/D_OPTION.json");
  EXPECT_EQ(opt["complete"], true);
  for (const json& p : opt["pictures"]) EXPECT_TRUE(fs::exists(out.path() + "/d_option/" + p["file"].get<std::string>()));

  const json bad = read_json(out.path() + "/z_back02/Z_BACK02.json");
  EXPECT_EQ(bad["complete"], false);
  EXPECT_EQ(bad["error"], "the file ends at byte 41232, inside page 2 at 33312 (16384 bytes)");
  EXPECT_TRUE(bad["pictures"].empty());
  std::map<std::string, Bytes> left = tree(out.path() + "/z_back02");
  left.erase("Z_BACK02.json");
  EXPECT_TRUE(left.empty()) << left.begin()->first;
}

// A file cut inside its frames keeps the frames finished before the cut and
// the one cut short, as celdump does, in both formats.
TEST(CelkitCommandLine, PicturesBeforeAFailureStay) {
  // Cut in the ending file's screen pages: the frames are finished by then.
  Bytes ending = sample(kEnding);
  ending.resize(ending.size() - 100000);
  test::TempDir in, bmp, png;
  in.write("D_ENDBAR.CVT", ending);
  const test::Run celdump = test::run_celdump({"D_ENDBAR"}, {{"D_ENDBAR.CVT", ending}});
  ASSERT_EQ(celdump.code, 1);
  ASSERT_FALSE(celdump.written.empty()) << "the cut must fall after the first pictures";
  const std::string progress = "D_ENDBAR.CVT:";
  ASSERT_EQ(celdump.out.rfind(progress, 0), 0u) << celdump.out;
  EXPECT_EQ(celdump.out.substr(progress.size()), "unexpected end of file![D_ENDBAR.CVT]\n");
  // celkit says the same in its words: where the file ends, and in what.
  const std::string message = "the file ends at byte " + std::to_string(ending.size()) + ", inside the raw pages at ";

  const Kit b = run_kit({"export", in.path(), "-o", bmp.path(), "--format", "bmp", "-q"});
  EXPECT_EQ(b.code, 1);
  EXPECT_EQ(tree(bmp.path() + "/d_endbar"), celdump.written);

  const Kit p = run_kit({"export", in.path(), "-o", png.path(), "--json"});
  EXPECT_EQ(p.code, 1);
  EXPECT_NE(p.err.find(in.file("D_ENDBAR.CVT") + ": " + message), std::string::npos) << p.err;
  const json m = read_json(png.path() + "/d_endbar/D_ENDBAR.json");
  EXPECT_EQ(m["complete"], false);
  EXPECT_EQ(m["error"].get<std::string>().rfind(message, 0), 0u) << m["error"];
  EXPECT_EQ(m["pictures"].size(), celdump.written.size());
  for (const auto& [name, bytes] : celdump.written) {
    expect_same_picture(read_png(png.path() + "/d_endbar/" + name.substr(0, name.size() - 4) + ".png"),
                        test::parse_bmp(bytes), name);
  }
}

TEST(CelkitCommandLine, OneJobAndEightJobsGiveTheSameTree) {
  test::TempDir in, one, eight;
  write_samples(in, all_kinds());
  ASSERT_EQ(run_kit({"export", in.path(), "-o", one.path(), "--json", "--sheet", "-j", "1", "-q"}).code, 0);
  ASSERT_EQ(run_kit({"export", in.path(), "-o", eight.path(), "--json", "--sheet", "-j", "8", "-q"}).code, 0);
  const auto a = tree(one.path());
  const auto b = tree(eight.path());
  EXPECT_GT(a.size(), 66u * 3);
  EXPECT_EQ(a.size(), b.size());
  EXPECT_TRUE(a == b);
  for (const auto& [path, bytes] : a) EXPECT_EQ(path.find(".celkit"), std::string::npos) << "scratch left: " << path;
}

// Inputs: folders searched for the kind names in any case, other files
// passed over, a file named twice taken once, a second file of one kind
// refused, and paths that are no input reported.
TEST(CelkitCommandLine, InputsAreFoundAndProblemsReported) {
  test::TempDir a, b;
  const Bytes back = sample(kBack01);
  a.write("z_back01.cvt", back);
  a.write("D_Option.Cvt", sample(kOption));
  a.write("README.TXT", {1, 2, 3});
  a.write("X_NOPE00.CVT", back);
  a.write("Z_BACK01.BMP", back);
  b.write("Z_BACK01.CVT", back);

  const kit::InputList found = kit::find_inputs({a.path(), a.file("z_back01.cvt"), b.path(), a.path() + "/missing",
                                                 a.file("README.TXT")});
  ASSERT_EQ(found.files.size(), 2u);
  EXPECT_EQ(found.files[0].path, a.file("D_Option.Cvt"));  // kind order within a folder
  EXPECT_EQ(found.files[0].kind, kOption);
  EXPECT_EQ(found.files[1].path, a.file("z_back01.cvt"));
  EXPECT_EQ(found.files[1].kind, kBack01);
  using Note = kit::InputNote;
  const std::vector<std::pair<Note::Sort, std::string>> want = {
      {Note::LeftAlone, a.file("README.TXT") + ": left alone, not a data file name"},
      {Note::LeftAlone, a.file("X_NOPE00.CVT") + ": left alone, not a data file name"},
      {Note::LeftAlone, a.file("Z_BACK01.BMP") + ": left alone, not a data file name"},
      {Note::Failed, a.path() + "/missing: No such file or directory"},
      {Note::Failed, a.file("README.TXT") + ": " + kit::unknown_kind_reason()},
      {Note::PassedOver, a.file("z_back01.cvt") + ": passed over, named before"},
      {Note::Failed, b.file("Z_BACK01.CVT") + ": skipped, " + a.file("z_back01.cvt") + " is already exported to z_back01"},
  };
  std::vector<std::pair<Note::Sort, std::string>> notes;
  for (const Note& n : found.notes) notes.emplace_back(n.sort, n.line);
  EXPECT_EQ(notes, want);

  test::TempDir empty, out;
  const kit::InputList none = kit::find_inputs({empty.path()});
  EXPECT_TRUE(none.files.empty());
  ASSERT_EQ(none.notes.size(), 1u);
  EXPECT_EQ(none.notes[0].line, empty.path() + ": no data files in this folder");

  // On the command line a problem fails the run, the good inputs still go out.
  const Kit k = run_kit({"export", a.path(), a.path() + "/missing", "-o", out.path()});
  EXPECT_EQ(k.code, 1);
  EXPECT_NE(k.err.find("celkit: " + a.path() + "/missing: No such file or directory\n"), std::string::npos) << k.err;
  EXPECT_TRUE(fs::exists(out.path() + "/z_back01/z_back01.png"));
  EXPECT_TRUE(fs::exists(out.path() + "/d_option/d_opt000.png"));
}

TEST(CelkitCommandLine, OutputFolderIsCreatedAndMustBeAFolder) {
  test::TempDir in, out;
  write_samples(in, {kBack01});
  const std::string nested = out.path() + "/a/b";
  EXPECT_EQ(run_kit({"export", in.file(file_name(kBack01)), "--output", nested, "-q"}).code, 0);
  EXPECT_TRUE(fs::exists(nested + "/z_back01/z_back01.png"));
  out.write("plain", {1});
  const Kit k = run_kit({"export", in.file(file_name(kBack01)), "-o", out.file("plain")});
  EXPECT_EQ(k.code, 1);
  EXPECT_NE(k.err.find("celkit: cannot create the folder " + out.file("plain")), std::string::npos) << k.err;
}

// ================================================================ info

// One entry of the "items" array of info --json.
struct Item {
  std::int64_t offset;
  std::int64_t size;
  std::string what;
  bool operator==(const Item&) const = default;
  friend std::ostream& operator<<(std::ostream& os, const Item& i) {
    return os << "{" << i.offset << ", " << i.size << ", " << i.what << "}";
  }
};

std::vector<Item> items_of(const json& info) {
  std::vector<Item> v;
  for (const json& i : info.at("items")) v.push_back({i.at("offset"), i.at("size"), i.at("item")});
  return v;
}

json info_json(const test::TempDir& in, const std::string& name) {
  const Kit k = run_kit({"info", "--json", in.file(name)});
  EXPECT_EQ(k.code, 0) << k.out << k.err;
  return json::parse(k.out);
}

std::int64_t align4(std::int64_t n) { return (n + 3) & ~std::int64_t{3}; }
std::uint32_t long_at(const Bytes& b, std::int64_t at) {
  const auto i = static_cast<std::size_t>(at);
  return static_cast<std::uint32_t>(b[i] | b[i + 1] << 8 | b[i + 2] << 16);
}
std::uint16_t word_at(const Bytes& b, std::int64_t at) {
  const auto i = static_cast<std::size_t>(at);
  return static_cast<std::uint16_t>(b[i] | b[i + 1] << 8);
}

// A background is a palette, the 32-byte gap and five pages, whatever follows.
TEST(CelkitInfoItems, BackgroundLayoutAsATable) {
  celb::BackgroundFile f;
  f.pages[2] = Bytes(100, 7);
  f.trailer = Bytes(40, 1);
  test::TempDir in;
  in.write("Z_BACK03.CVT", celb::background_file(f));
  const json info = info_json(in, "Z_BACK03.CVT");
  std::vector<Item> want = {{0, 512, "palette"}, {512, 32, "gap"}};
  for (int p = 0; p < 5; ++p) want.push_back({544 + 16384 * p, 16384, "page " + std::to_string(p)});
  EXPECT_EQ(items_of(info), want);

  const Kit text = run_kit({"info", in.file("Z_BACK03.CVT")});
  EXPECT_EQ(text.code, 0);
  EXPECT_NE(text.out.find("  items     7\n      offset         hex       size  item\n"
                          "           0  0x00000000        512  palette\n"
                          "         512  0x00000200         32  gap\n"
                          "         544  0x00000220      16384  page 0\n"),
            std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("       66080  0x00010220      16384  page 4\n"), std::string::npos) << text.out;
}

// The finale's twelve items follow one another: each starts where the one
// before ends (cell blocks rounded up to a multiple of 4), and every item's
// size agrees with the bytes it stands on.
TEST(CelkitInfoItems, FinaleItemsTileTheFile) {
  celb::FinaleFile f;
  auto colours = [](int n, std::uint16_t base) {
    std::vector<std::uint16_t> c;
    for (int i = 0; i < n; ++i) c.push_back(static_cast<std::uint16_t>(base + i));
    return c;
  };
  f.picture0 = {colours(256, 0x0101), {Bytes(6 * 16384, 3), {}}};
  f.hidden1 = {colours(10, 0x0201), {Bytes(5000, 4), {}}};
  f.hidden2 = {{}, {Bytes(77, 5), {}}};
  f.groups_before_marker1 = {{1, 2, 3, 4}, {0, 0, 0, 5}, {9, 9, 9, 9}};
  f.picture1 = {colours(256, 0x0301), {Bytes(6 * 16384, 6), {}}};
  f.frames.frames = {celb::Frame{{celb::Part{0, 0, 0, 0, 8, 8, 0}}}};
  f.groups_before_marker2 = {{7, 7, 7, 7}};
  f.frame_cells1.output = Bytes(16384, 0x12);
  f.frame_cells2.output = Bytes(3000, 0x34);
  f.picture2 = {colours(256, 0x0401), {Bytes(6 * 16384, 8), {}}};
  const Bytes file = celb::finale_file(f);
  test::TempDir in;
  in.write("D_FINBAR.CVT", file);
  const std::vector<Item> items = items_of(info_json(in, "D_FINBAR.CVT"));

  std::vector<std::string> names;
  for (const Item& i : items) names.push_back(i.what);
  const std::vector<std::string> want = {
      "palette group list", "cell block", "palette group list", "cell block", "palette group list",
      "cell block", "groups before marker", "raw stretch", "palette group list", "cell block",
      "descriptor block", "groups before marker", "palette group list", "cell block", "cell block",
      "raw stretch", "palette group list", "cell block"};
  ASSERT_EQ(names, want);

  std::int64_t at = 0;
  for (const Item& i : items) {
    SCOPED_TRACE(::testing::PrintToString(i));
    EXPECT_EQ(i.offset, at);
    if (i.what == "cell block") {
      EXPECT_EQ(long_at(file, i.offset) + 4, i.size);
      at = align4(i.offset + i.size);
    } else {
      at = i.offset + i.size;
    }
    if (i.what == "palette group list") {
      EXPECT_EQ(word_at(file, at + 2), 0) << "stop group after the list";
    }
    if (i.what == "descriptor block") {
      EXPECT_EQ(word_at(file, i.offset + 8) + 4, i.size);
    }
  }
  EXPECT_EQ(at, static_cast<std::int64_t>(file.size()));
  // Sizes known from the description alone.
  EXPECT_EQ(items[0].size, 512);
  EXPECT_EQ(items[1].size, static_cast<std::int64_t>(celb::finished_block(f.picture0.cells).size()));
  EXPECT_EQ(items[2].size, 20);
  EXPECT_EQ(items[4].size, 0) << "an empty list is still an item";
  EXPECT_EQ(items[6].size, 12);
  EXPECT_EQ(items[7].size, 128 + 16384);
  EXPECT_EQ(items[10].size, static_cast<std::int64_t>(celb::desc_block(f.frames).size()));
  EXPECT_EQ(items[11].size, 4);
  EXPECT_EQ(items[15].size, 8192);
}

// Portraits are read palette first, then the chain and the cell blocks far
// after it; the list comes in file order all the same.
TEST(CelkitInfoItems, PortraitItemsInFileOrder) {
  const cel::PortraitOffsets& where = cel::portrait_offsets[kPlbaro];
  celb::PortraitFile f;
  f.palette_offset = where.portrait_palette_offset;
  f.cells_offset = where.portrait_cells_offset;
  celb::FrameSet a;
  a.frames = {celb::Frame{{celb::Part{0, 0, 0, 0, 8, 8, 0}, celb::Part{8, 0, 0, 1, 8, 8, 0}}}};
  a.cells.output = Bytes(16384, 9);
  a.filler_groups = 3;
  celb::FrameSet empty;
  celb::FrameSet b;
  b.frames = {celb::Frame{{celb::Part{0, 0, 0, 0, 4, 4, 0}}}, celb::Frame{{}}};
  b.cells.output = Bytes(300, 2);
  f.sets = {a, empty, b};
  const Bytes file = celb::portrait_file(f);
  test::TempDir in;
  in.write(file_name(0), file);
  const std::vector<Item> items = items_of(info_json(in, file_name(0)));

  const std::int64_t a_size = 56 + 12 + 2 * 12;
  const std::int64_t b_size = 56 + (12 + 12) + 12;
  const auto block_a = static_cast<std::int64_t>(celb::finished_block(a.cells).size());
  const auto block_b = static_cast<std::int64_t>(celb::finished_block(b.cells).size());
  const std::int64_t filler_at = align4(f.cells_offset + block_a);
  const std::vector<Item> want = {
      {0, a_size, "frame set"},
      {a_size, 56, "frame set"},
      {a_size + 56, b_size, "frame set"},
      {a_size + 56 + b_size, 20, "chain end"},
      {f.palette_offset, 512, "palette"},
      {f.cells_offset, block_a, "cell block"},
      {filler_at, 12, "filler groups"},
      {filler_at + 12, block_b, "cell block"},
  };
  EXPECT_EQ(items, want);
  EXPECT_TRUE(std::is_sorted(items.begin(), items.end(),
                             [](const Item& x, const Item& y) { return x.offset < y.offset; }));
}

// Over every sample: each place the converter seeks to or starts a block
// read lies inside a reported item (or at the end of the file, or where the
// decoder rounds up past a cell block), so no item of any family goes
// unreported, and each item lies inside the file.
TEST(CelkitInfoItems, EverySampleReadLiesInAnItem) {
  struct Items : cel::PictureWatcher {
    std::vector<Item> seen;
    void item(const char* what, std::int64_t offset, std::int64_t size) override {
      seen.push_back({offset, size, what});
    }
  };
  for (int kind : all_kinds()) {
    SCOPED_TRACE(cel::kind_names[kind]);
    const Bytes& file = sample(kind);
    const auto end = static_cast<std::int64_t>(file.size());
    std::vector<std::int64_t> trace;
    Items watcher;
    cel::State st;
    st.in_path = file_name(kind);
    st.in_fp.set_trace(&trace);
    st.out_fp.set_discard(true);
    st.watcher = &watcher;
    ASSERT_FALSE(cel::convert(st, kind, cel::DataFile::held(file)));
    ASSERT_FALSE(watcher.seen.empty());
    for (const Item& i : watcher.seen) {
      EXPECT_GE(i.offset, 0) << i;
      EXPECT_LE(i.offset + i.size, end) << i;
    }
    for (std::int64_t p : trace) {
      const bool inside = p == end || std::any_of(watcher.seen.begin(), watcher.seen.end(), [p](const Item& i) {
                            return (p >= i.offset && p < i.offset + i.size) ||
                                   (i.what == "cell block" && p == align4(i.offset + i.size));
                          });
      EXPECT_TRUE(inside) << "read at " << p << " outside every item";
    }
  }
}

TEST(CelkitInfo, ReportsPicturesWithoutWritingAny) {
  test::TempDir in;
  in.write("D_OPTION.CVT", celb::option_file(option_fixture()));
  const std::size_t size = celb::option_file(option_fixture()).size();
  const Kit text = run_binary(in.path(), {"info", "D_OPTION.CVT"});
  EXPECT_EQ(text.code, 0);
  EXPECT_EQ(in.files().size(), 1u) << "no picture file made";
  EXPECT_NE(text.out.find("D_OPTION (option screen)"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find(std::to_string(size) + " bytes"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("2 (2 sprite frames, 0 full-screen)"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("3 (4-bit pages)"), std::string::npos) << text.out;

  const Kit j = run_kit({"info", in.file("D_OPTION.CVT"), "--json"});
  ASSERT_EQ(j.code, 0);
  const json info = json::parse(j.out);
  EXPECT_EQ(info["kind"], "D_OPTION");
  EXPECT_EQ(info["family"], "option screen");
  EXPECT_EQ(info["size"], size);
  EXPECT_EQ(info["frames"], 2);
  EXPECT_EQ(info["parts"], 3);
  ASSERT_EQ(info["pictures"].size(), 2u);

  // The same pictures and sizes as an export.
  test::TempDir out;
  ASSERT_EQ(run_kit({"export", in.path(), "-o", out.path(), "--json", "-q"}).code, 0);
  const json m = read_json(out.path() + "/d_option/D_OPTION.json");
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(info["pictures"][i]["name"].get<std::string>().substr(0, 8),
              m["pictures"][i]["file"].get<std::string>().substr(0, 8));
    EXPECT_EQ(info["pictures"][i]["width"], m["pictures"][i]["width"]);
    EXPECT_EQ(info["pictures"][i]["height"], m["pictures"][i]["height"]);
    EXPECT_EQ(info["pictures"][i]["origin"], m["pictures"][i]["origin"]);
    EXPECT_EQ(info["pictures"][i]["parts"], m["pictures"][i]["parts"].size());
    EXPECT_EQ(info["pictures"][i]["bits"], 4);
  }
}

// Sprite frames and full-screen pictures counted apart, on files that hold
// both or only one of them: each picture's own flag and the totals follow
// the family's layout, in the text and in JSON.
TEST(CelkitInfo, CountsSpriteFramesApartFromFullScreenPictures) {
  test::TempDir in;
  for (int kind : {kFinale, kEnding, kEndJob, kBack01, kMorning}) {
    SCOPED_TRACE(cel::kind_names[kind]);
    in.write(file_name(kind), sample(kind));
    const Kit j = run_kit({"info", in.file(file_name(kind)), "--json"});
    ASSERT_EQ(j.code, 0) << j.err;
    const json info = json::parse(j.out);
    const std::size_t count = info["pictures"].size();
    ASSERT_GT(count, 0u);
    // The pictures in name order (the finale's 002 is finished last).
    std::map<std::string, bool> flags;
    for (const json& p : info["pictures"]) flags[p["name"].get<std::string>()] = p["sprite"].get<bool>();
    ASSERT_EQ(flags.size(), count);
    std::size_t sprites = 0;
    std::size_t i = 0;
    for (const auto& [name, flag] : flags) {
      const bool sprite = is_sprite_picture(kind, i++, count);
      EXPECT_EQ(flag, sprite) << name;
      sprites += sprite ? 1 : 0;
    }
    EXPECT_EQ(info["frames"], sprites);
    const Kit text = run_kit({"info", in.file(file_name(kind))});
    ASSERT_EQ(text.code, 0) << text.err;
    const std::string line = std::to_string(count) + " (" + std::to_string(sprites) + " sprite frames, " +
                             std::to_string(count - sprites) + " full-screen)";
    EXPECT_NE(text.out.find(line), std::string::npos) << line << " in\n" << text.out;
  }
}

// A file cut in the gap before page 0: the message says where it ends and
// what was being read, the report marks the item the end falls in and the
// one never reached, with every offset in hex beside decimal.
TEST(CelkitInfo, DamagedAndUnknownFiles) {
  test::TempDir in;
  Bytes cut = sample(kBack01);
  cut.resize(528);
  in.write("Z_BACK01.CVT", cut);
  const Kit text = run_kit({"info", in.file("Z_BACK01.CVT")});
  EXPECT_EQ(text.code, 1);
  EXPECT_EQ(text.out,
            "Z_BACK01.CVT\n"
            "  kind      Z_BACK01 (background)\n"
            "  size      528 bytes\n"
            "  pictures  0 (0 sprite frames, 0 full-screen)\n"
            "  error     the file ends at byte 528, before page 0 at 544 (16384 bytes)\n"
            "  items     3 (up to the failure)\n"
            "      offset         hex       size  item\n"
            "           0  0x00000000        512  palette\n"
            "         512  0x00000200         32  gap  <- cut: the file ends at 528\n"
            "         544  0x00000220      16384  page 0  <- past the end of the file, never reached\n");
  const Kit j = run_kit({"info", "--json", in.file("Z_BACK01.CVT")});
  EXPECT_EQ(j.code, 1);
  const json info = json::parse(j.out);
  EXPECT_EQ(info["complete"], false);
  EXPECT_EQ(info["error"], "the file ends at byte 528, before page 0 at 544 (16384 bytes)");
  EXPECT_EQ(info["size"], 528);
  EXPECT_TRUE(info["pictures"].empty());
  EXPECT_EQ(items_of(info), (std::vector<Item>{{0, 512, "palette"}, {512, 32, "gap"}, {544, 16384, "page 0"}}));
  std::vector<std::string> states;
  for (const json& i : info["items"]) states.push_back(i["state"]);
  EXPECT_EQ(states, (std::vector<std::string>{"whole", "cut", "past the end"}));

  in.write("PICTURE.CVT", cut);
  const Kit unknown = run_kit({"info", in.file("PICTURE.CVT")});
  EXPECT_EQ(unknown.code, 1);
  EXPECT_EQ(unknown.out, "");
  EXPECT_EQ(unknown.err, "celkit: " + in.file("PICTURE.CVT") +
                             ": its name is none of the 66 data file names; give its kind with --kind NAME "
                             "('celkit help kinds' lists them)\n");
  // Missing and unreadable files: see the table of command lines.
}

// A file cut in the middle of each kind of item its family's layout has:
// celkit's message names the byte where the file ends and the item the
// reader was in when it came, in its own words (no name in brackets, no
// '!'); export says the same with the path in front. {cut} is the cut
// offset; {at} and {size} are the cut item's offset and size, {at:NAME} and
// {size:NAME} those of the item NAME of the whole file.
TEST(CelkitInfo, FileCutInsideEachKindOfItem) {
  struct Case {
    const char* kind;
    const char* item;  // the item cut (the first of that name)
    std::string message;
    std::int64_t into = -1;  // where in it the file is cut; -1: in the middle
  };
  const std::vector<Case> cases = {
      {"Z_BACK01", "palette", "the file ends at byte {cut}, inside the palette at {at} ({size} bytes)"},
      // The gap is passed over by a seek: the page after it is what is read.
      {"Z_BACK01", "gap", "the file ends at byte {cut}, before page 0 at {at:page 0} ({size:page 0} bytes)"},
      {"Z_BACK01", "page 3", "the file ends at byte {cut}, inside page 3 at {at} ({size} bytes)"},
      {"D_MORNIN", "raw pages", "the file ends at byte {cut}, inside the raw pages at {at} ({size} bytes)"},
      {"D_OPTION", "descriptor block", "the file ends at byte {cut}, inside the descriptor block at {at} ({size} bytes)"},
      {"D_OPTION", "sub-palette area", "the file ends at byte {cut}, inside the sub-palette area at {at} ({size} bytes)"},
      {"D_OPTION", "cell block", "the file ends at byte {cut}, inside the cell block at {at} ({size} bytes)"},
      // Cut in the heads that give a block's size, and in the group a scan
      // for a marker was reading.
      {"D_OPTION", "descriptor block", "the file ends at byte {cut}, inside the descriptor block head at {at} (10 bytes)", 5},
      {"D_OPTION", "cell block", "the file ends at byte {cut}, inside the cell block head at {at} (4 bytes)", 2},
      {"D_OPTION", "sub-palette area", "the file ends at byte {cut}, inside the groups scanned for a marker at {at} (4 bytes)", 2},
      {"D_SELCOM", "section block", "the file ends at byte {cut}, inside the section block at {at} ({size} bytes)"},
      {"D_SELCOM", "group A palette", "the file ends at byte {cut}, inside the group A palette at {at} ({size} bytes)"},
      {"D_SELCOM", "group B page", "the file ends at byte {cut}, inside the group B page at {at} ({size} bytes)"},
      // A palette group cut short never ends its list: the list runs to the
      // end, and the cell block after it has no head.
      {"D_FINBAR", "palette group list", "the file ends at byte {cut}, before the cell block head at {cut} (4 bytes)"},
      {"D_FINBAR", "raw stretch", "the file ends at byte {cut}, inside the raw stretch at {at} ({size} bytes)"},
      // A portrait file's palette, near its end, is read first.
      {"D_PLBARO", "frame set", "the file ends at byte {cut}, before the palette at {at:palette} ({size:palette} bytes)"},
      {"D_PLBARO", "cell block", "the file ends at byte {cut}, inside the cell block at {at} ({size} bytes)"},
      {"D_ENDBAR", "descriptor block", "the file ends at byte {cut}, inside the descriptor block at {at} ({size} bytes)"},
      // The records are known as far as the one the end falls in.
      {"D_ENDBAR", "sub-palette records", "the file ends at byte {cut}, inside the sub-palette records at {at} ({records} bytes)"},
      {"D_ENDBAR", "descriptor block 2", "the file ends at byte {cut}, inside the descriptor block 2 at {at} ({size} bytes)"},
      {"D_ENDBAR", "descriptor block 2", "the file ends at byte {cut}, inside the descriptor block 2 head at {at} (10 bytes)", 5},
      {"D_ENDBAR", "screen palette", "the file ends at byte {cut}, inside the screen palette at {at} ({size} bytes)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + c.item);
    const int kind = cel::find_kind(c.kind);
    test::TempDir whole_in, in;
    whole_in.write(file_name(kind), sample(kind));
    const std::vector<Item> items = items_of(info_json(whole_in, file_name(kind)));
    auto find = [&](const std::string& name) {
      const auto it = std::find_if(items.begin(), items.end(), [&](const Item& i) { return i.what == name; });
      EXPECT_NE(it, items.end()) << name;
      return it == items.end() ? Item{0, 0, ""} : *it;
    };
    const Item cut_item = find(c.item);
    const std::int64_t cut = cut_item.offset + (c.into >= 0 ? c.into : cut_item.size / 2);
    std::string want = c.message;
    auto fill = [&](const std::string& key, std::int64_t value) {
      for (std::size_t at = want.find(key); at != std::string::npos; at = want.find(key)) want.replace(at, key.size(), std::to_string(value));
    };
    for (std::size_t at = want.find("{at:"); at != std::string::npos; at = want.find("{at:")) {
      const std::string name = want.substr(at + 4, want.find('}', at) - at - 4);
      fill("{at:" + name + "}", find(name).offset);
      fill("{size:" + name + "}", find(name).size);
    }
    fill("{cut}", cut);
    fill("{at}", cut_item.offset);
    fill("{size}", cut_item.size);
    fill("{records}", ((cut - cut_item.offset) / 128 + 1) * 128);

    Bytes bytes = sample(kind);
    bytes.resize(static_cast<std::size_t>(cut));
    in.write(file_name(kind), bytes);
    const Kit info = run_kit({"info", "--json", in.file(file_name(kind))});
    EXPECT_EQ(info.code, 1);
    const json report = json::parse(info.out);
    EXPECT_EQ(report["error"], want);
    // The item the message names is marked so in the report.
    bool marked = false;
    for (const json& i : report["items"]) marked = marked || (i["state"] != "whole");
    EXPECT_TRUE(marked) << info.out;
    test::TempDir out;
    const Kit exported = run_kit({"export", in.file(file_name(kind)), "-o", out.path()});
    EXPECT_EQ(exported.code, 1);
    EXPECT_NE(exported.err.find("celkit: " + in.file(file_name(kind)) + ": " + want + "\n"), std::string::npos)
        << exported.err;
    EXPECT_EQ(exported.err.find_first_of("![]"), std::string::npos) << exported.err;
  }
}

}  // namespace

// ---------------------------------------------------------------- gallery

// The gallery's data scripts hold one JSON value: "window.CELKIT_DATA = …;".
json read_data_script(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  std::string text = s.str();
  const std::string head = "window.CELKIT_DATA = ";
  EXPECT_EQ(text.compare(0, head.size(), head), 0) << path;
  EXPECT_EQ(text.substr(text.size() - 2), ";\n") << path;
  return json::parse(text.substr(head.size(), text.size() - head.size() - 2));
}

// What the pages show comes from the export itself: the page data of an
// input lists its pictures as the manifest does, the index one card per
// input; no temporary file is left beside them.
TEST(CelkitGallery, PagesDescribeWhatWasExported) {
  test::TempDir in, out;
  write_samples(in, {kOption, kBack01});
  ASSERT_EQ(run_kit({"export", in.path(), "-o", out.path(), "--html", "--json", "-q"}).code, 0);
  const json index = read_data_script(out.path() + "/index-data.js");
  ASSERT_EQ(index["inputs"].size(), 2u);
  for (int kind : {kOption, kBack01}) {
    SCOPED_TRACE(cel::kind_names[kind]);
    const std::string dir = out.path() + "/" + folder_of(kind);
    const json m = read_json(dir + "/" + cel::kind_names[kind] + ".json");
    const json page = read_data_script(dir + "/page-data.js");
    EXPECT_EQ(page["index"], "../index.html");
    EXPECT_EQ(page["sha256"], m["input_sha256"]);
    ASSERT_EQ(page["pictures"].size(), m["pictures"].size());
    for (std::size_t i = 0; i < m["pictures"].size(); ++i) {
      EXPECT_EQ(page["pictures"][i]["file"], m["pictures"][i]["file"]);
      EXPECT_EQ(page["pictures"][i]["role"], m["pictures"][i]["role"]);
      EXPECT_EQ(page["pictures"][i]["parts"].size(), m["pictures"][i]["parts"].size());
    }
    EXPECT_FALSE(page["palettes"].empty());
    const auto card = std::find_if(index["inputs"].begin(), index["inputs"].end(),
                                   [&](const json& c) { return c["kind"] == cel::kind_names[kind]; });
    ASSERT_NE(card, index["inputs"].end());
    EXPECT_EQ((*card)["page"], folder_of(kind) + "/index.html");
    EXPECT_EQ((*card)["pictures"], m["pictures"].size());
  }
  for (const auto& entry : fs::recursive_directory_iterator(out.path())) {
    EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();
  }
}

// A gallery that cannot be written fails the run (exit 1, the folder and the
// system's reason named) and leaves the index that was there as it was; the
// pictures are exported all the same.
TEST(CelkitGallery, IndexThatCannotBeWrittenFailsTheRun) {
  test::TempDir in, out;
  write_samples(in, {kBack01});
  const std::string old_index = "<!doctype html><title>an earlier gallery</title>\n";
  out.write("index.html", Bytes(old_index.begin(), old_index.end()));
  out.write("gallery", Bytes{'x'});  // a file where the gallery's folder goes
  const Kit k = run_kit({"export", in.path(), "-o", out.path(), "--html"});
  EXPECT_EQ(k.code, 1);
  EXPECT_NE(k.err.find("celkit: cannot create the folder " + out.path() + "/gallery: "), std::string::npos)
      << k.err;
  EXPECT_EQ(slurp(out.file("index.html")), Bytes(old_index.begin(), old_index.end()));
  EXPECT_TRUE(fs::exists(out.path() + "/z_back01/z_back01.png"));
}
