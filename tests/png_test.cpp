// celkit's own PNG writers and reader against libpng, the library they
// replace: the row writer gives byte for byte the file libpng gave with the
// settings celkit used, the whole-picture encoder gives files that libpng
// reads back to the same indices and palette, and the reader reads every
// PNG form, and every PNG celkit exports, as libpng reads it; what it
// refuses it refuses before taking the memory the file claims.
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
  // Each entry is four bytes, blue, green, red and a 0. The encoder test below relies on this
  // order when it compares with PNG's red, green, blue.
  std::vector<std::uint8_t> t = test::random_bytes(1024, 7);
  for (int i = 0; i < 256; ++i) t[4 * i + 3] = 0;
  return t;
}

// Writes `rows`, top row first, through the row writer and returns the finished file. Pixels come
// one byte per index, or four for RGBA, whatever the bit depth: a 1-bit picture 7 wide still takes
// 7 bytes a row, and packing is left to the writer.
std::vector<std::uint8_t> own_write(const kit::PngShape& shape, const std::vector<std::uint8_t>& rows) {
  test::TempDir dir;
  kit::Folder folder = kit::Folder::named(dir.path());
  {
    kit::AtomicFile file(folder, "p.png", nullptr);
    kit::PngFile png(file, shape);
    const std::size_t stride = static_cast<std::size_t>(shape.width) * (shape.rgba ? 4 : 1);
    for (int y = 0; y < shape.height; ++y) png.write_row(rows.data() + static_cast<std::size_t>(y) * stride);
    // finish() completes the PNG before commit() puts the file in place. The enclosing block then
    // destroys both objects before the file is read back.
    png.finish();
    file.commit();
  }
  return test::read_file(dir.file("p.png"));
}

// Pixels of one kind of content: what decides the filters and the window.
enum class Content { Random, Gradient, Flat, Sparse };

// Makes n bytes of values up to `max`, so that indexed pixels stay inside a palette of max + 1
// entries. Each kind starts from the same random bytes and then keeps, replaces or thins them.
std::vector<std::uint8_t> pixels(std::size_t n, Content c, int max, std::uint32_t seed) {
  std::vector<std::uint8_t> p = test::random_bytes(n, seed, max);
  for (std::size_t i = 0; i < n; ++i) {
    switch (c) {
      case Content::Random: break;
      // Climbs by 1 or 2 a byte with an extra step every 97 bytes, and wraps at max + 1. Byte 100
      // gives 140 + 1 = 141, which stays 141 for max 255 and becomes 13 for max 15.
      case Content::Gradient: p[i] = static_cast<std::uint8_t>((i * 7 / 5 + i / 97) % static_cast<std::size_t>(max + 1)); break;
      case Content::Flat: p[i] = static_cast<std::uint8_t>(max / 2); break;
      // Only multiples of 13 survive, so most bytes are 0 and the rest are scattered. With max 15
      // the only values left are 0 and 13.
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

// Equality of the whole file covers the filter choice, the compression settings and the chunk
// boundaries together, so a change to any of them in the row writer fails here even if the picture
// would still decode correctly.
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
  // The 16 KiB of rows includes one filter byte per row. Indexed 127 x 128 is 128 rows of 128
  // bytes, exactly 16384, while 128 x 128 is 16512. For RGBA, 64 x 63 gives 63 * 257 = 16191 and
  // 64 x 64 gives 16448.
  for (const WriterCase& c : cases) {
    // An RGBA picture has no colour table, so it passes null; for an indexed one null is refused,
    // as the next test checks.
    kit::PngShape shape{c.width, c.height, c.rgba, c.rgba ? nullptr : table.data(), c.transparent0};
    shape.bits = c.bits;
    // The 2-bit case declares 3 entries instead of 4, which covers a palette shorter than its
    // depth allows. The others fill their depth: 2, 16 or 256 entries.
    shape.entries = c.rgba ? 256 : (c.bits == 8 ? 256 : 1 << c.bits) - (c.bits == 2 ? 1 : 0);
    // Taken from the entry count and not from the depth, so the 2-bit case holds indices 0 to 2
    // and names no entry that is absent.
    const int max = c.rgba ? 255 : shape.entries - 1;
    const std::size_t n = static_cast<std::size_t>(c.width) * static_cast<std::size_t>(c.height) * (c.rgba ? 4 : 1);
    const std::vector<std::uint8_t> rows = pixels(n, c.content, max, seed++);
    const std::string what = std::to_string(c.width) + " x " + std::to_string(c.height) + (c.rgba ? " RGBA" : " indexed, " + std::to_string(c.bits) + " bits");
    const std::vector<std::uint8_t> ours = own_write(shape, rows);
    const std::vector<std::uint8_t> theirs = test::libpng_write(shape, rows);
    // An empty result would make the comparison below meaningless, so the test stops here.
    ASSERT_FALSE(theirs.empty()) << what;
    EXPECT_EQ(ours.size(), theirs.size()) << what;
    // Compared inside EXPECT_TRUE so that a mismatch does not print the vectors' contents; the
    // size check above gives the first hint.
    EXPECT_TRUE(ours == theirs) << what;
  }
}

// A wrong row count is caught at the earliest call that can know it: too few rows in finish(), one
// too many in the write_row() that brings it. None of these files is committed.
TEST(PngWriter, RowWriterRefusesWrongRowCounts) {
  const std::vector<std::uint8_t> table = colour_table();
  test::TempDir dir;
  kit::Folder folder = kit::Folder::named(dir.path());
  const std::vector<std::uint8_t> row(4, 1);
  {
    kit::AtomicFile file(folder, "short.png", nullptr);
    kit::PngFile png(file, kit::PngShape{4, 2, false, table.data(), false});
    png.write_row(row.data());
    // One row of the two declared has been written.
    EXPECT_THROW(png.finish(), kit::Error);
  }
  {
    kit::AtomicFile file(folder, "long.png", nullptr);
    kit::PngFile png(file, kit::PngShape{4, 1, false, table.data(), false});
    png.write_row(row.data());
    EXPECT_THROW(png.write_row(row.data()), kit::Error);
  }
  kit::AtomicFile file(folder, "empty.png", nullptr);
  // These two shapes are refused by the constructor, before any row. No PngFile comes into being,
  // so the same AtomicFile can serve both checks.
  EXPECT_THROW(kit::PngFile(file, kit::PngShape{0, 3, false, table.data(), false}), kit::Error);
  EXPECT_THROW(kit::PngFile(file, kit::PngShape{3, 3, false, nullptr, false}), kit::Error);
}

// The encoder's full and compact forms, through libpng's reader.
TEST(PngWriter, EncoderFilesReadBackThroughLibpng) {
  const std::vector<std::uint8_t> table = colour_table();
  // One encoder serves all cases and both forms, so anything an earlier picture left in it that
  // leaked into a later one would show.
  kit::PngEncoder encoder(5);
  struct Case { int width, height, highest; bool transparent0; };
  const Case cases[] = {{1, 1, 0, false}, {5, 3, 1, true}, {33, 17, 3, false}, {64, 9, 15, true}, {320, 200, 200, false}, {17, 1000, 255, true}};
  std::uint32_t seed = 50;
  for (const Case& c : cases) {
    const std::size_t n = static_cast<std::size_t>(c.width) * static_cast<std::size_t>(c.height);
    std::vector<std::uint8_t> bottom_up = test::random_bytes(n, seed++, c.highest);
    // The compact palette ends at the highest index in use, and random pixels might not contain
    // c.highest. Planting it once makes the expected size certain: highest 200 gives 201 entries.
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
        // The table holds blue first and PNG red first, so bytes 2, 1, 0 of the table entry match
        // bytes 0, 1, 2 of the PNG's.
        EXPECT_EQ(e[0], table[4 * i + 2]) << what << " entry " << i;
        EXPECT_EQ(e[1], table[4 * i + 1]) << what << " entry " << i;
        EXPECT_EQ(e[2], table[4 * i]) << what << " entry " << i;
        // Transparency touches entry 0 alone; every other entry must be opaque.
        EXPECT_EQ(e[3], c.transparent0 && i == 0 ? 0 : 255) << what << " entry " << i;
      }
      bool same = true;
      for (int y = 0; y < c.height && same; ++y) {
        for (int x = 0; x < c.width && same; ++x) {
          // The encoder takes its rows bottom up and libpng returns them top down. In a picture 3
          // high, row 0 of the file is compared with row 2 of the input.
          same = r.image.indices[static_cast<std::size_t>(y * c.width + x)] ==
                 bottom_up[static_cast<std::size_t>((c.height - 1 - y) * c.width + x)];
        }
      }
      EXPECT_TRUE(same) << what;
    }
  }
}

// ---------------------------------------------------------------- reader

// Ours and libpng's readings of the same bytes: both refuse, or both give
// the same picture.
void expect_read_as_libpng(const std::vector<std::uint8_t>& bytes, const std::string& what) {
  const test::LibpngRead theirs = test::libpng_read(bytes);
  // This helper is for files libpng accepts, and a refusal by libpng is a failure too. ASSERT and
  // FAIL return from the helper only, so the calling loop goes on to its next file.
  ASSERT_TRUE(theirs.ok) << what << ": libpng: " << theirs.message;
  kit::PngImage ours;
  try {
    ours = kit::read_png(bytes);
  } catch (const kit::Error& e) {
    FAIL() << what << ": " << e.what();
  }
  EXPECT_EQ(ours.width, theirs.image.width) << what;
  EXPECT_EQ(ours.height, theirs.image.height) << what;
  EXPECT_EQ(ours.indexed, theirs.image.indexed) << what;
  // Palette, indices and RGBA pixels are all compared whichever kind of picture it is, so data in
  // a member that libpng's reading leaves empty is also a difference.
  EXPECT_TRUE(ours.palette == theirs.image.palette) << what;
  EXPECT_TRUE(ours.indices == theirs.image.indices) << what;
  EXPECT_TRUE(ours.rgba == theirs.image.rgba) << what;
}

int channels_of(int colour_type) { return kit::png::channels_of(colour_type); }

// Rows of random samples in the file's layout; indexed samples below `entries`.
std::vector<std::uint8_t> raw_rows(int w, int h, int colour, int bits, int entries, std::uint32_t seed) {
  const int channels = channels_of(colour);
  const std::size_t samples = static_cast<std::size_t>(w) * static_cast<std::size_t>(channels);
  // The rows are packed as PNG packs them, without filter bytes. A row of 3 samples at 4 bits
  // takes 2 bytes.
  const std::size_t stride = kit::png::row_bytes(static_cast<std::size_t>(w), bits, channels);
  std::vector<std::uint8_t> rows(stride * static_cast<std::size_t>(h), 0);
  // At 16 bits this is the limit of one byte, since the two halves of a sample are filled
  // separately. It must not be 0, because the 8-bit branch divides by it; a palette therefore
  // needs at least two entries.
  const int max = colour == kit::png::kIndexed ? entries - 1 : bits == 16 ? 255 : (1 << bits) - 1;
  // Few distinct values, so that a transparent key is met.
  std::vector<std::uint8_t> v = test::random_bytes(samples * static_cast<std::size_t>(h) * 2, seed, std::min(max, 5));
  std::size_t k = 0;
  for (int y = 0; y < h; ++y) {
    std::uint8_t* row = rows.data() + static_cast<std::size_t>(y) * stride;
    for (std::size_t i = 0; i < samples; ++i) {
      if (bits == 16) {
        // High byte first, as PNG stores it. With a high byte of 0 to 5 and a low byte of 0 or 1
        // there are at most 12 different samples, so a key taken from one pixel is likely to match
        // others.
        row[2 * i] = v[k++];
        row[2 * i + 1] = v[k++] & 1;
      } else if (bits == 8) {
        // Spreads the few values over the range. For grey or colour the factor is 255 / 5 = 51,
        // giving 0, 51, up to 255; for the small palettes used here it is 1, so the indices stay
        // below `entries`.
        row[i] = static_cast<std::uint8_t>(v[k++] * (max / std::min(max, 5)));
      } else {
        const std::size_t bit = i * static_cast<std::size_t>(bits);
        // The leftmost sample goes into the highest bits. Sample 1 at 2 bits starts at bit 2 and
        // is shifted by 8 - 2 - 2 = 4. The or-ing relies on the rows starting as zeros, which also
        // leaves the spare bits at a row's end 0.
        row[bit / 8] |= static_cast<std::uint8_t>((v[k++] & max) << (8 - bits - static_cast<int>(bit % 8)));
      }
    }
  }
  return rows;
}

TEST(PngReader, EveryFormReadsAsLibpngReadsIt) {
  struct Form { int colour; std::vector<int> bits; };
  const Form forms[] = {{0, {1, 2, 4, 8, 16}}, {2, {8, 16}}, {3, {1, 2, 4, 8}}, {4, {8, 16}}, {6, {8, 16}}};
  // Interlacing splits a picture into seven passes, and some of them are empty when the picture is
  // only a pixel or a few wide or high, so 1 x 1, 3 x 2 and 1 x 20 matter as much as the larger
  // sizes.
  const std::pair<int, int> sizes[] = {{1, 1}, {3, 2}, {17, 9}, {40, 33}, {1, 20}};
  std::uint32_t seed = 100;
  int count = 0;
  for (const Form& f : forms) {
    for (int bits : f.bits) {
      for (bool interlaced : {false, true}) {
        for (const auto& [w, h] : sizes) {
          // Without tRNS, and with one: a key met in the picture (for grey
          // at low depths with bits above the depth set, which only the
          // depth's own bits count), or alpha for some palette entries.
          for (int trns = 0; trns < (f.colour == 4 || f.colour == 6 ? 1 : 2); ++trns) {
            test::RawPng raw;
            raw.width = w;
            raw.height = h;
            raw.colour_type = f.colour;
            raw.bits = bits;
            raw.interlaced = interlaced;
            // The palette is usually smaller than the depth allows: width 17 gives 6 + 2 = 8
            // entries at 4 and 8 bits, while 1 bit is held to 2.
            const int entries = f.colour == 3 ? std::min(1 << bits, 6 + (w % 5)) : 0;
            raw.rows = raw_rows(w, h, f.colour, bits, entries, seed++);
            raw.palette = test::random_bytes(static_cast<std::size_t>(3 * entries), seed++);
            if (trns && f.colour == 3) raw.trns = {0, 128, 7};
            // The key is one two-byte sample, high byte first. At 8 and 16 bits its low part comes
            // from the first pixel, so that pixel must turn transparent. Below 8 bits, 0xF1 leaves
            // 1 once cut to the depth, at 1, 2 and 4 bits alike.
            if (trns && f.colour == 0) raw.trns = bits == 16 ? std::vector<std::uint8_t>{raw.rows[0], raw.rows[1]} : std::vector<std::uint8_t>{0x7F, bits == 8 ? raw.rows[0] : std::uint8_t(0xF1)};
            if (trns && f.colour == 2) {
              raw.trns.clear();
              for (int k = 0; k < 3; ++k) {
                // Three two-byte samples, red, green and blue of the first pixel. At 8 bits the
                // 0x55 high byte is above the depth and must not stop the match.
                raw.trns.push_back(bits == 16 ? raw.rows[static_cast<std::size_t>(2 * k)] : 0x55);
                raw.trns.push_back(bits == 16 ? raw.rows[static_cast<std::size_t>(2 * k + 1)] : raw.rows[static_cast<std::size_t>(k)]);
              }
            }
            const std::vector<std::uint8_t> file = test::libpng_write_raw(raw);
            const std::string what = "colour type " + std::to_string(f.colour) + ", " + std::to_string(bits) + " bits, " +
                                     std::to_string(w) + " x " + std::to_string(h) + (interlaced ? ", interlaced" : "") +
                                     (trns ? ", tRNS" : "");
            ASSERT_FALSE(file.empty()) << what;
            expect_read_as_libpng(file, what);
            ++count;
          }
        }
      }
    }
  }
  // Grey, RGB and indexed have 11 depths, each with and without tRNS, and the two alpha types have
  // 4 without: 26 forms, times 2 for interlacing and 5 sizes, is 260. A form dropped from the
  // loops is noticed here.
  EXPECT_EQ(count, 260);
}

// Every PNG that celkit exports from the samples, with every option that
// changes a PNG: pictures full and compact, with and without transparency,
// sheets, pages.
TEST(PngReader, ExportsReadAsLibpngReadsThem) {
  test::TempDir in, out;
  for (int kind = 0; kind < cel::kKindCount; ++kind) {
    in.write(std::string(cel::kind_names[kind]) + ".CVT", cels::sample_file(kind));
  }
  const std::vector<std::vector<std::string>> option_sets = {
      {"--json", "--sheet", "--pages", "--palette", "--html"}, {"--compact", "--sheet"}, {"--opaque", "--compact"}, {"--opaque"}};
  std::size_t files = 0;
  for (std::size_t i = 0; i < option_sets.size(); ++i) {
    // Each option set exports to its own folder, so one run's pictures cannot overwrite or be
    // counted with another's.
    const std::string dir = out.file(std::to_string(i));
    std::vector<std::string> args = {"celkit", "export", in.path(), "-o", dir, "-q"};
    args.insert(args.end(), option_sets[i].begin(), option_sets[i].end());
    std::vector<const char*> argv;
    // The pointers refer to the strings in `args`, which must not change until celkit_main has
    // returned.
    for (const std::string& a : args) argv.push_back(a.c_str());
    std::ostringstream o, e;
    ASSERT_EQ(kit::celkit_main(static_cast<int>(argv.size()), argv.data(), kit::Console{o, e, false}), 0) << e.str();
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
      if (entry.path().extension() != ".png") continue;
      expect_read_as_libpng(test::read_file(entry.path().string()), entry.path().string());
      ++files;
    }
  }
  // Guards against an export that succeeds but writes few pictures, which would leave the loop
  // above with little to check.
  EXPECT_GT(files, 1000u);
}

// PNG files made piece by piece, for what no writer makes.
std::vector<std::uint8_t> ihdr(std::uint32_t w, std::uint32_t h, int bits, int colour, int interlace = 0) {
  // The 13 bytes are width, height, depth, colour type, compression, filter and interlace.
  // Compression and filter stay 0, the only methods PNG defines. Nothing is checked, so that
  // impossible headers can be made too.
  std::vector<std::uint8_t> d(13, 0);
  kit::png::put32(d.data(), w);
  kit::png::put32(d.data() + 4, h);
  d[8] = static_cast<std::uint8_t>(bits);
  d[9] = static_cast<std::uint8_t>(colour);
  d[12] = static_cast<std::uint8_t>(interlace);
  return d;
}

std::vector<std::uint8_t> zlib_of(const std::vector<std::uint8_t>& raw) {
  // compressBound gives the most that compress can need; compress then sets n to the bytes really
  // used, and the vector is cut to that.
  std::vector<std::uint8_t> out(compressBound(static_cast<uLong>(raw.size())));
  uLongf n = static_cast<uLongf>(out.size());
  compress(out.data(), &n, raw.data(), static_cast<uLong>(raw.size()));
  out.resize(n);
  return out;
}

struct Piece {
  std::string type;
  std::vector<std::uint8_t> data;
};
using Pieces = std::vector<Piece>;

// Chunks go out in the order given with no check of type, order or content, so a list can break
// any rule of the format and still have correct lengths and CRCs.
std::vector<std::uint8_t> file_of(const std::vector<Piece>& pieces) {
  std::vector<std::uint8_t> f(kit::png::kSignature, kit::png::kSignature + 8);
  for (const Piece& p : pieces) kit::png::append_chunk(f, p.type.c_str(), p.data.data(), p.data.size());
  return f;
}

// A 4 x 2 indexed picture of four colours, unfiltered: the start of every
// broken file below.
std::vector<Piece> good_pieces() {
  // Each row is a filter byte of 0 and four indices. The twelve palette bytes make four colours,
  // so index 3 is the highest that is valid.
  const std::vector<std::uint8_t> rows = {0, 0, 1, 2, 3, 0, 3, 2, 1, 0};
  return {{"IHDR", ihdr(4, 2, 8, 3)}, {"PLTE", std::vector<std::uint8_t>(12, 9)}, {"IDAT", zlib_of(rows)}, {"IEND", {}}};
}

TEST(PngReader, RefusesBrokenFilesWithTheReason) {
  // The unchanged pieces must read, or the refusals below could come from a fault they all share.
  ASSERT_NO_THROW(kit::read_png(file_of(good_pieces())));
  const std::vector<std::uint8_t> good = file_of(good_pieces());
  struct Case {
    const char* what;
    std::function<std::vector<std::uint8_t>()> make;
    const char* reason;
  };
  // Turns a change to the piece list into a maker of files. Each call starts from fresh good
  // pieces, so one case cannot affect another.
  auto with = [](std::function<void(Pieces&)> change) {
    return [change] {
      Pieces p = good_pieces();
      change(p);
      return file_of(p);
    };
  };
  auto idat_of = [](std::vector<std::uint8_t> rows) { return zlib_of(rows); };
  // The cuts and the damaged byte count on the layout of the good file. The last 20 bytes are the
  // 12 of IEND, the CRC of IDAT and 4 bytes of its data. Byte 40 is the last letter of PLTE (8
  // bytes of signature, 25 of IHDR, 4 of length, then the type), so the CRC has to be judged
  // before the chunk's name, or the reason would be an unknown chunk.
  const Case cases[] = {
      {"no signature", [&] { auto f = good; f[1] = 'Q'; return f; }, "not a PNG file"},
      {"cut inside a chunk", [&] { return std::vector<std::uint8_t>(good.begin(), good.end() - 20); }, "bytes, more than the file holds"},
      {"cut inside a chunk's length", [&] { return std::vector<std::uint8_t>(good.begin(), good.end() - 6); }, "the file ends inside a chunk"},
      {"no IEND", with([](Pieces& p) { p.pop_back(); }), "the file ends before its IEND chunk"},
      {"a damaged CRC", [&] { auto f = good; f[40] ^= 1; return f; }, "is damaged (its CRC differs)"},
      {"a chunk type that is not letters", with([](Pieces& p) { p.insert(p.begin() + 2, Piece{"a1cd", {}}); }), "not four letters"},
      {"an unknown critical chunk", with([](Pieces& p) { p.insert(p.begin() + 2, Piece{"ABCD", {}}); }), "unknown critical chunk ABCD"},
      {"IHDR not first", with([](Pieces& p) { std::swap(p[0], p[1]); }), "does not begin with an IHDR"},
      {"no pixels", with([](Pieces& p) { p[0].data = ihdr(0, 2, 8, 3); }), "the picture has no pixels"},
      {"16-bit indices", with([](Pieces& p) { p[0].data = ihdr(4, 2, 16, 3); }), "is no PNG form"},
      {"an unknown interlace", with([](Pieces& p) { p[0].data = ihdr(4, 2, 8, 3, 2); }), "unknown interlace method"},
      {"wider than any picture", with([](Pieces& p) { p[0].data = ihdr(40000, 1, 8, 3); }), "larger than any data file holds"},
      {"no palette", with([](Pieces& p) { p.erase(p.begin() + 1); }), "without a PLTE chunk"},
      {"a palette of 4.3 colours", with([](Pieces& p) { p[1].data.push_back(1); }), "not 1 to 256 colours"},
      {"a palette after the pixels", with([](Pieces& p) { std::swap(p[1], p[2]); }), "an indexed picture without a PLTE chunk"},
      {"tRNS longer than the palette", with([](Pieces& p) { p.insert(p.begin() + 2, Piece{"tRNS", {0, 0, 0, 0, 0}}); }), "more entries than the palette"},
      {"tRNS before PLTE", with([](Pieces& p) { p.insert(p.begin() + 1, Piece{"tRNS", {0}}); }), "the tRNS chunk comes before the PLTE chunk"},
      {"tRNS in an RGBA picture", [&] { return file_of({{"IHDR", ihdr(1, 1, 8, 6)}, {"tRNS", {0, 0, 0, 0, 0, 0}}, {"IDAT", idat_of({0, 1, 2, 3, 4})}, {"IEND", {}}}); }, "with an alpha channel"},
      {"an index past the palette", with([](Pieces& p) { p[2].data = zlib_of({0, 0, 1, 2, 4, 0, 3, 2, 1, 0}); }), "names a colour the palette does not have: (3, 0) is index 4, the palette holds 4 colours (0-3)"},
      {"a filter that does not exist", with([](Pieces& p) { p[2].data = zlib_of({5, 0, 1, 2, 3, 0, 3, 2, 1, 0}); }), "row filter 5 does not exist"},
      {"a row missing", with([](Pieces& p) { p[2].data = zlib_of({0, 0, 1, 2, 3}); }), "ends before the last row"},
      {"a row too many", with([](Pieces& p) { p[2].data = zlib_of({0, 0, 1, 2, 3, 0, 3, 2, 1, 0, 0, 1, 1, 1, 1}); }), "goes on past the last row"},
      {"a stream that does not end", with([](Pieces& p) { p[2].data.resize(p[2].data.size() - 4); }), "does not end after the last row"},
      {"bytes after the stream", with([](Pieces& p) { p[2].data.push_back(0); }), "bytes follow the end of the pixel data"},
      {"a broken stream", with([](Pieces& p) { p[2].data[0] = 0x78; p[2].data[1] = 0x00; }), "the pixel data is broken"},
      {"pixel data in two places", with([](Pieces& p) { p.insert(p.begin() + 3, Piece{"tEXt", {'a', 0, 'b'}}); p.insert(p.begin() + 4, Piece{"IDAT", {}}); }), "not in consecutive IDAT chunks"},
      {"no pixel data", with([](Pieces& p) { p.erase(p.begin() + 2); }), "the file has no pixel data"},
      {"IEND with data", with([](Pieces& p) { p[3].data = {1}; }), "the IEND chunk holds data"},
      {"a text chunk past the chunk limit", with([](Pieces& p) { p.insert(p.begin() + 2, Piece{"tEXt", std::vector<std::uint8_t>(8000001, 'a')}); }), "more than the 8000000 it may have"},
  };
  for (const Case& c : cases) {
    try {
      kit::read_png(c.make());
      ADD_FAILURE() << c.what << ": read";
    } catch (const kit::Error& e) {
      // The reason is looked for inside the message, so the words around it may change but the
      // cause may not.
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << c.what << ": " << e.what();
    }
  }
  // Ancillary chunks the reader has no use for are passed over, split pixel
  // data is joined, and the stream's own window is kept.
  Pieces p = good_pieces();
  p.insert(p.begin() + 1, Piece{"gAMA", {0, 0, 0xB1, 0x8F}});
  // A copy, because the next line overwrites the piece it was taken from. The stream is then split
  // after 3 bytes, with an empty IDAT between the two parts.
  const std::vector<std::uint8_t> z = p[3].data;
  p[3].data.assign(z.begin(), z.begin() + 3);
  p.insert(p.begin() + 4, Piece{"IDAT", {}});
  p.insert(p.begin() + 5, Piece{"IDAT", std::vector<std::uint8_t>(z.begin() + 3, z.end())});
  EXPECT_EQ(kit::read_png(file_of(p)).indices, (std::vector<std::uint8_t>{0, 1, 2, 3, 3, 2, 1, 0}));
}

// The size is known and judged before any pixel memory is taken: a header
// that claims 8000 x 8000 over a few bytes of data is refused as not the
// size expected (or by the pixel limit) without the 256 MB it would need.
TEST(PngReader, SizeIsJudgedBeforeAnyPixelIsDecoded) {
  const std::vector<std::uint8_t> huge = file_of({{"IHDR", ihdr(8000, 8000, 1, 0)}, {"IDAT", zlib_of({0, 0})}, {"IEND", {}}});
  try {
    // The data is only two bytes once unpacked, so a reader that went to the pixels first would
    // report a stream that ends too soon. PngSizeError, carrying the size from the header, shows
    // that the size was judged first.
    kit::read_png(huge, kit::PngExpect{72, 40});
    ADD_FAILURE() << "read";
  } catch (const kit::PngSizeError& e) {
    EXPECT_EQ(e.width(), 8000);
    EXPECT_EQ(e.height(), 8000);
  }
  kit::PngExpect limits;
  // No size is expected here, so the limit has to refuse the 64,000,000 pixels.
  limits.max_pixels = 1000;
  EXPECT_THROW(kit::read_png(huge, limits), kit::Error);
  // Starts again from the defaults, so that the chunk limit is the only one changed.
  limits = {};
  limits.max_chunk = 10;
  EXPECT_THROW(kit::read_png(file_of(good_pieces()), limits), kit::Error) << "a 12-byte palette over a 10-byte limit";
  // A file larger than a picture of its size can need is not read whole.
  test::TempDir dir;
  Pieces padded = good_pieces();
  // 2097152 bytes of text, below the 8000000 a chunk may have, so the chunk limit does not refuse
  // it and the size of the file has to. The other 111 of the 2097263 bytes are the signature, the
  // good chunks and this chunk's own 12 bytes of framing.
  padded.insert(padded.begin() + 1, Piece{"tEXt", std::vector<std::uint8_t>(2u << 20, 'a')});
  dir.write("padded.png", file_of(padded));
  dir.write("p.png", file_of(good_pieces()));
  try {
    kit::read_png_file(dir.file("padded.png"), kit::PngExpect{4, 2});
    ADD_FAILURE() << "read";
  } catch (const kit::Error& e) {
    EXPECT_NE(std::string(e.what()).find("it holds 2097263 bytes, more than"), std::string::npos) << e.what();
  }
  // The same picture without the padding, under the same expectation, is read.
  EXPECT_EQ(kit::read_png_file(dir.file("p.png"), kit::PngExpect{4, 2}).width, 4);
}

}  // namespace
