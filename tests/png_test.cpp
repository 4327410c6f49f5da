// celkit's own PNG writers against libpng, the library they replace: the
// row writer gives byte for byte the file libpng gave with the settings
// celkit used, and the whole-picture encoder gives files that libpng reads
// back to the same indices and palette.
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "format/kinds.hpp"
#include "kit/app/cli.hpp"
#include "kit/io/error.hpp"
#include "kit/io/files.hpp"
#include "kit/io/png_encode.hpp"
#include "kit/io/png_file.hpp"
#include "kit/io/png_format.hpp"
#include "kit/io/png_read.hpp"
#include "samples/sample_files.hpp"
#include "support/harness.hpp"
#include "support/png_reference.hpp"
#include "support/random_bytes.hpp"

namespace {

// A colour table with distinct entries.
std::vector<std::uint8_t> colour_table() {
  std::vector<std::uint8_t> t = test::random_bytes(1024, 7);
  for (int i = 0; i < 256; ++i) t[4 * i + 3] = 0;
  return t;
}

std::vector<std::uint8_t> own_write(const kit::PngShape& shape, const std::vector<std::uint8_t>& rows) {
  test::TempDir dir;
  kit::Folder folder = kit::Folder::named(dir.path());
  {
    kit::AtomicFile file(folder, "p.png", nullptr);
    kit::PngFile png(file, shape);
    const std::size_t stride = static_cast<std::size_t>(shape.width) * (shape.rgba ? 4 : 1);
    for (int y = 0; y < shape.height; ++y) png.write_row(rows.data() + static_cast<std::size_t>(y) * stride);
    png.finish();
    file.commit();
  }
  return test::read_file(dir.file("p.png"));
}

// Pixels of one kind of content: what decides the filters and the window.
enum class Content { Random, Gradient, Flat, Sparse };

std::vector<std::uint8_t> pixels(std::size_t n, Content c, int max, std::uint32_t seed) {
  std::vector<std::uint8_t> p = test::random_bytes(n, seed, max);
  for (std::size_t i = 0; i < n; ++i) {
    switch (c) {
      case Content::Random: break;
      case Content::Gradient: p[i] = static_cast<std::uint8_t>((i * 7 / 5 + i / 97) % static_cast<std::size_t>(max + 1)); break;
      case Content::Flat: p[i] = static_cast<std::uint8_t>(max / 2); break;
      case Content::Sparse: if (p[i] % 13 != 0) p[i] = 0; break;
    }
  }
  return p;
}

struct WriterCase {
  int width, height;
  bool rgba;
  int bits;     // indexed
  bool transparent0;
  Content content;
};

TEST(PngWriter, RowWriterGivesLibpngsFileByteForByte) {
  const std::vector<std::uint8_t> table = colour_table();
  // Sizes around what changes the output: a single row or column (fewer
  // filters), a picture small enough for a smaller window (up to 16 KiB of
  // rows, either side of each window size), several IDAT chunks, rows of
  // 32 KiB and more.
  const WriterCase cases[] = {
      {1, 1, false, 8, false, Content::Random},     {1, 1, true, 8, false, Content::Random},
      {1, 300, true, 8, false, Content::Gradient},  {300, 1, true, 8, false, Content::Gradient},
      {7, 3, false, 1, true, Content::Random},       {13, 5, false, 2, false, Content::Random},
      {9, 9, false, 4, true, Content::Gradient},     {128, 128, false, 8, true, Content::Sparse},
      {15, 15, false, 8, false, Content::Random},    {30, 8, false, 8, false, Content::Random},
      {127, 128, false, 8, false, Content::Random},  {16383, 1, false, 8, false, Content::Random},
      {64, 64, true, 8, false, Content::Gradient},   {64, 63, true, 8, false, Content::Random},
      {200, 150, true, 8, false, Content::Sparse},   {333, 211, true, 8, false, Content::Gradient},
      {640, 480, false, 8, true, Content::Gradient}, {8192, 3, true, 8, false, Content::Gradient},
      {40000, 2, false, 8, false, Content::Flat},    {257, 300, false, 4, false, Content::Sparse},
      {1000, 700, false, 8, true, Content::Random},
  };
  std::uint32_t seed = 1;
  for (const WriterCase& c : cases) {
    kit::PngShape shape{c.width, c.height, c.rgba, c.rgba ? nullptr : table.data(), c.transparent0};
    shape.bits = c.bits;
    shape.entries = c.rgba ? 256 : (c.bits == 8 ? 256 : 1 << c.bits) - (c.bits == 2 ? 1 : 0);
    const int max = c.rgba ? 255 : shape.entries - 1;
    const std::size_t n = static_cast<std::size_t>(c.width) * static_cast<std::size_t>(c.height) * (c.rgba ? 4 : 1);
    const std::vector<std::uint8_t> rows = pixels(n, c.content, max, seed++);
    const std::string what = std::to_string(c.width) + " x " + std::to_string(c.height) + (c.rgba ? " RGBA" : " indexed, " + std::to_string(c.bits) + " bits");
    const std::vector<std::uint8_t> ours = own_write(shape, rows);
    const std::vector<std::uint8_t> theirs = test::libpng_write(shape, rows);
    ASSERT_FALSE(theirs.empty()) << what;
    EXPECT_EQ(ours.size(), theirs.size()) << what;
    EXPECT_TRUE(ours == theirs) << what;
  }
}

TEST(PngWriter, RowWriterRefusesWrongRowCounts) {
  const std::vector<std::uint8_t> table = colour_table();
  test::TempDir dir;
  kit::Folder folder = kit::Folder::named(dir.path());
  const std::vector<std::uint8_t> row(4, 1);
  {
    kit::AtomicFile file(folder, "short.png", nullptr);
    kit::PngFile png(file, kit::PngShape{4, 2, false, table.data(), false});
    png.write_row(row.data());
    EXPECT_THROW(png.finish(), kit::Error);
  }
  {
    kit::AtomicFile file(folder, "long.png", nullptr);
    kit::PngFile png(file, kit::PngShape{4, 1, false, table.data(), false});
    png.write_row(row.data());
    EXPECT_THROW(png.write_row(row.data()), kit::Error);
  }
  kit::AtomicFile file(folder, "empty.png", nullptr);
  EXPECT_THROW(kit::PngFile(file, kit::PngShape{0, 3, false, table.data(), false}), kit::Error);
  EXPECT_THROW(kit::PngFile(file, kit::PngShape{3, 3, false, nullptr, false}), kit::Error);
}

// The encoder's full and compact forms, through libpng's reader.
TEST(PngWriter, EncoderFilesReadBackThroughLibpng) {
  const std::vector<std::uint8_t> table = colour_table();
  kit::PngEncoder encoder(5);
  struct Case { int width, height, highest; bool transparent0; };
  const Case cases[] = {{1, 1, 0, false}, {5, 3, 1, true}, {33, 17, 3, false}, {64, 9, 15, true}, {320, 200, 200, false}, {17, 1000, 255, true}};
  std::uint32_t seed = 50;
  for (const Case& c : cases) {
    const std::size_t n = static_cast<std::size_t>(c.width) * static_cast<std::size_t>(c.height);
    std::vector<std::uint8_t> bottom_up = test::random_bytes(n, seed++, c.highest);
    bottom_up[n / 2] = static_cast<std::uint8_t>(c.highest);
    const kit::IndexedPicture picture{c.width, c.height, bottom_up.data(), table.data(), c.transparent0};
    for (bool compact : {false, true}) {
      const std::string what = std::to_string(c.width) + " x " + std::to_string(c.height) + (compact ? " compact" : " full");
      const std::vector<std::uint8_t> file = encoder.encode(picture, compact);
      const test::LibpngRead r = test::libpng_read(file);
      ASSERT_TRUE(r.ok) << what << ": " << r.message;
      ASSERT_EQ(r.image.width, c.width) << what;
      ASSERT_EQ(r.image.height, c.height) << what;
      ASSERT_TRUE(r.image.indexed) << what;
      EXPECT_EQ(r.image.palette.size(), compact ? static_cast<std::size_t>(c.highest + 1) : 256u) << what;
      for (std::size_t i = 0; i < r.image.palette.size(); ++i) {
        const auto& e = r.image.palette[i];
        EXPECT_EQ(e[0], table[4 * i + 2]) << what << " entry " << i;
        EXPECT_EQ(e[1], table[4 * i + 1]) << what << " entry " << i;
        EXPECT_EQ(e[2], table[4 * i]) << what << " entry " << i;
        EXPECT_EQ(e[3], c.transparent0 && i == 0 ? 0 : 255) << what << " entry " << i;
      }
      bool same = true;
      for (int y = 0; y < c.height && same; ++y) {
        for (int x = 0; x < c.width && same; ++x) {
          same = r.image.indices[static_cast<std::size_t>(y * c.width + x)] ==
                 bottom_up[static_cast<std::size_t>((c.height - 1 - y) * c.width + x)];
        }
      }
      EXPECT_TRUE(same) << what;
    }
  }
}

}  // namespace
