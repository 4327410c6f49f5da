// celkit export's pictures: the exported trees checked against celdump's
// bitmaps, PNG files decoded back with libpng in every form (banded,
// compact, opaque), and the whole-file writer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "builder/layouts.hpp"
#include "convert/convert.hpp"
#include "format/ascii.hpp"
#include "format/kinds.hpp"
#include "kit/export/export.hpp"
#include "kit/export/sheet.hpp"
#include "kit/io/error.hpp"
#include "kit/io/files.hpp"
#include "kit/model/inputs.hpp"
#include "picture/bmp.hpp"
#include "support/celkit.hpp"
#include "support/harness.hpp"
#include "support/png_back.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::Bytes;
using test::Kit;
using test::Png;
using test::all_kinds;
using test::expect_same_picture;
using test::expect_transparency;
using test::file_name;
using test::folder_of;
using test::is_sprite_picture;
using test::option_fixture;
using test::read_json;
using test::read_png;
using test::run_kit;
using test::sample;
using test::tree;
using test::write_samples;
using test::kBack01, test::kBack02, test::kEnding, test::kEndJob, test::kFinale, test::kInbaro, test::kMorning,
    test::kOption, test::kPlbaro, test::kSelcom;

std::vector<std::string> bmp_names(const std::map<std::string, Bytes>& files) {
  std::vector<std::string> v;
  for (const auto& [name, bytes] : files) v.push_back(name);
  return v;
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

}  // namespace
