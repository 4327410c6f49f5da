// The cell encoder against a plain decoder: each item form on request, the
// greedy compressor and the plain coding.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <stdexcept>
#include <vector>

#include "encode/cell_encoder.hpp"
#include "encode/splice.hpp"
#include "support/random_bytes.hpp"

namespace {

namespace enc = cel::encode;
using enc::Bytes;

using test::random_bytes;

Bytes periodic(std::size_t n, std::size_t period, uint32_t seed) {
  const Bytes unit = random_bytes(period, seed);
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = unit[i % period];
  return b;
}

// A block from its coded bytes, with the 24-bit length field in front.
Bytes with_length(uint32_t length, const Bytes& coded) {
  Bytes b(4 + coded.size(), 0);
  for (int i = 0; i < 3; ++i) b[i] = static_cast<uint8_t>(length >> (8 * i));
  std::copy(coded.begin(), coded.end(), b.begin() + 4);
  return b;
}

// ------------------------------------------------------------ reference decoder

TEST(ReferenceDecoder, DecodesHandCodedBlocks) {
  struct Case {
    const char* name;
    Bytes block;
    Bytes output;
  };
  const Case cases[] = {
      {"literal then near copy", with_length(3, {0x02, 0x41, 0x91}), {0x41, 0x41, 0x41, 0x41}},
      {"ring copy over its own output", with_length(5, {0x04, 0x61, 0x62, 0x0F, 0xDE}),
       {0x61, 0x62, 0x61, 0x62, 0x61, 0x62, 0x61, 0x62}},
      {"literal run", with_length(10, {0x01, 0xC0, 1, 2, 3, 4, 5, 6, 7, 8}), {1, 2, 3, 4, 5, 6, 7, 8}},
      {"near copy before the block", with_length(2, {0x01, 0x8F}), {0, 0}},
      {"flag byte counts towards the length", with_length(1, {0x00, 0x80}), {0x80}},
      {"ring copy of the cleared ring", with_length(3, {0x01, 0x00, 0x00}), {0, 0, 0}},
      {"zero length", with_length(0, {0x00, 0x41}), {}},
      {"fourth length byte ignored", Bytes{0x02, 0x00, 0x00, 0x01, 0x00, 0x41, 0x42}, {0x41}},
      {"second group", with_length(11, {0x00, 1, 2, 3, 4, 5, 6, 7, 8, 0x01, 0x81}), {1, 2, 3, 4, 5, 6, 7, 8, 8, 8}},
      {"cut off: missing bytes read as 255", with_length(3, {0x00}), {0xFF, 0xFF}},
  };
  for (const Case& c : cases) EXPECT_EQ(enc::decode_reference(c.block), c.output) << c.name;
}

// ------------------------------------------------------------ explicit mode

TEST(CellEncoder, EachFormCodesAsExpected) {
  struct Case {
    const char* name;
    std::function<void(enc::CellEncoder&)> items;
    Bytes block;
    Bytes output;
  };
  const Bytes run = {1, 2, 3, 4, 5, 6, 7, 8};
  const Case cases[] = {
      {"literal and near copy",
       [](enc::CellEncoder& e) {
         e.literal(0x41);
         e.near_copy(1, 3);
       },
       with_length(3, {0x02, 0x41, 0x91}), {0x41, 0x41, 0x41, 0x41}},
      {"ring copy",
       [](enc::CellEncoder& e) {
         e.literal(0x61);
         e.literal(0x62);
         e.ring_copy(990, 6);
       },
       with_length(5, {0x04, 0x61, 0x62, 0x0F, 0xDE}), {0x61, 0x62, 0x61, 0x62, 0x61, 0x62, 0x61, 0x62}},
      {"longest ring copy, high position bits",
       [](enc::CellEncoder& e) { e.ring_copy(0x3FF, 34); }, with_length(3, {0x01, 0x7F, 0xFF}), Bytes(34, 0)},
      {"literal run", [&](enc::CellEncoder& e) { e.literal_run(run); },
       with_length(10, {0x01, 0xC0, 1, 2, 3, 4, 5, 6, 7, 8}), run},
      {"longest near copy", [](enc::CellEncoder& e) { e.near_copy(15, 5); }, with_length(2, {0x01, 0xBF}),
       Bytes(5, 0)},
      {"ninth item opens a second group",
       [](enc::CellEncoder& e) {
         for (int i = 1; i <= 8; ++i) e.literal(static_cast<uint8_t>(i));
         e.near_copy(1, 2);
       },
       with_length(11, {0x00, 1, 2, 3, 4, 5, 6, 7, 8, 0x01, 0x81}), {1, 2, 3, 4, 5, 6, 7, 8, 8, 8}},
      {"raw length and fourth byte",
       [](enc::CellEncoder& e) {
         e.literal(7);
         e.set_length(0);
         e.set_length_top_byte(0x5A);
       },
       Bytes{0, 0, 0, 0x5A, 0x00, 0x07}, {7}},
  };
  for (const Case& c : cases) {
    enc::CellEncoder enc;
    c.items(enc);
    EXPECT_EQ(enc.finish(), c.block) << c.name;
    EXPECT_EQ(enc.output(), c.output) << c.name;
  }
}

TEST(CellEncoder, RejectsLengthsAndPositionsOutsideEachForm) {
  enc::CellEncoder e;
  const Bytes seven(7), seventy_two(72);
  EXPECT_THROW(e.ring_copy(0, 2), std::invalid_argument);
  EXPECT_THROW(e.ring_copy(0, 35), std::invalid_argument);
  EXPECT_THROW(e.ring_copy(1024, 3), std::invalid_argument);
  EXPECT_THROW(e.near_copy(16, 2), std::invalid_argument);
  EXPECT_THROW(e.near_copy(1, 1), std::invalid_argument);
  EXPECT_THROW(e.near_copy(1, 6), std::invalid_argument);
  EXPECT_THROW(e.literal_run(seven), std::invalid_argument);
  EXPECT_THROW(e.literal_run(seventy_two), std::invalid_argument);
  EXPECT_EQ(e.coded_size(), 0u);
}

// Random item sequences long enough to wrap the ring several times: the
// output the encoder tracks must be what the plain decoder gets.
TEST(CellEncoder, TrackedOutputMatchesDecoderOverRandomItems) {
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    std::mt19937 rng(seed);
    enc::CellEncoder enc;
    while (enc.output().size() < 5000) {
      switch (rng() % 4) {
        case 0: enc.literal(static_cast<uint8_t>(rng())); break;
        case 1: enc.ring_copy(static_cast<uint16_t>(rng() % 1024), 3 + static_cast<int>(rng() % 32)); break;
        case 2: enc.near_copy(1 + static_cast<int>(rng() % 15), 2 + static_cast<int>(rng() % 4)); break;
        default: enc.literal_run(random_bytes(8 + rng() % 64, seed * 1000 + static_cast<uint32_t>(enc.coded_size())));
      }
    }
    const Bytes block = enc.finish();
    EXPECT_EQ(enc::coded_length(block), enc.coded_size());
    ASSERT_EQ(enc::decode_reference(block), enc.output()) << "seed " << seed;
  }
}

// ------------------------------------------------------------ encode_cells

TEST(EncodeCells, RoundTripsAndCompresses) {
  struct Case {
    const char* name;
    Bytes data;
    double max_ratio;  // coded length / data length must stay below this
  };
  const Case cases[] = {
      {"empty", {}, 0},
      {"one byte", {0x93}, 3},
      {"seven random", random_bytes(7, 1), 2},
      {"71 random", random_bytes(71, 2), 1.05},
      {"1000 random", random_bytes(1000, 3), 1.03},
      {"one page random", random_bytes(16384, 4), 1.03},
      {"one page and a byte", random_bytes(16385, 5), 1.03},
      {"20000 random 4-bit", random_bytes(20000, 6, 15), 1.03},
      {"six pages random", random_bytes(98304, 7), 1.03},
      {"six pages of zeros", Bytes(98304, 0), 0.07},
      {"one page of 0xFF", Bytes(16384, 0xFF), 0.07},
      {"period 3", periodic(30000, 3, 8), 0.07},
      {"period 17", periodic(30000, 17, 9), 0.07},
      {"period 1000 (inside the ring)", periodic(30000, 1000, 10), 0.12},
      {"period 1500 (beyond the ring)", periodic(30000, 1500, 11), 1.03},
  };
  for (const Case& c : cases) {
    const Bytes block = enc::encode_cells(c.data);
    EXPECT_EQ(enc::coded_length(block) + 4, block.size()) << c.name;
    EXPECT_EQ(enc::decode_reference(block), c.data) << c.name;
    EXPECT_LE(enc::coded_length(block), c.max_ratio * static_cast<double>(c.data.size()) + 2) << c.name;
  }
}

TEST(EncodeCells, SparseRowsMixCopiesAndLiterals) {
  // A page of mostly zero rows with short random strokes, like a sprite sheet.
  Bytes page(16384, 0);
  std::mt19937 rng(42);
  for (int k = 0; k < 300; ++k) {
    const std::size_t at = rng() % (16384 - 40);
    for (std::size_t i = 0; i < 1 + rng() % 30; ++i) page[at + i] = static_cast<uint8_t>(1 + rng() % 15);
  }
  const Bytes block = enc::encode_cells(page);
  EXPECT_EQ(enc::decode_reference(block), page);
  EXPECT_LT(block.size(), page.size() / 2);
}

TEST(EncodeCellsPlain, RoundTripsWithoutCopies) {
  for (std::size_t n : {0u, 5u, 8u, 71u, 79u, 1000u, 16384u}) {
    const Bytes data(n, 0);  // all zero: the plain coding must not compress it
    const Bytes block = enc::encode_cells_plain(data);
    EXPECT_EQ(enc::decode_reference(block), data) << n;
    EXPECT_GE(enc::coded_length(block), n) << n;
  }
}

// ------------------------------------------------------------ splice

// A sprite-like page: zero rows with short strokes.
Bytes strokes(std::size_t n, uint32_t seed) {
  Bytes page(n, 0);
  std::mt19937 rng(seed);
  for (int k = 0; k < static_cast<int>(n / 60); ++k) {
    const std::size_t at = rng() % (n - 40);
    for (std::size_t i = 0; i < 1 + rng() % 30; ++i) page[at + i] = static_cast<uint8_t>(1 + rng() % 15);
  }
  return page;
}

TEST(SpliceBlock, EditsKeepTheLengthAndEveryByteOutsideTheStretch) {
  enum Edit { Recolour, TwoColourText, OneValue };
  struct Case {
    const char* name;
    Bytes data;
    std::size_t at, len;  // output bytes edited
    Edit edit;
  };
  const Case cases[] = {
      {"recoloured strokes in the middle of a sprite page", strokes(16384, 1), 5000, 400, Recolour},
      {"one value at the start", random_bytes(16384, 2), 0, 10, OneValue},
      {"recoloured strokes at the end", strokes(16384, 3), 16384 - 300, 300, Recolour},
      {"text-like patch on random data", random_bytes(20000, 4), 9000, 300, TwoColourText},
      {"one byte in a page of six", strokes(98304, 5), 70000, 1, OneValue},
  };
  for (const Case& c : cases) {
    const Bytes block = enc::encode_cells(c.data);
    Bytes edited = c.data;
    std::mt19937 rng(7);
    for (std::size_t i = c.at; i < c.at + c.len; ++i) {
      switch (c.edit) {
        case Recolour: edited[i] = edited[i] ? 5 : 0; break;
        case TwoColourText: edited[i] = (rng() % 4 == 0) ? 1 : 14; break;
        case OneValue: edited[i] = 9; break;
      }
    }
    ASSERT_NE(edited, c.data) << c.name;
    std::size_t needed = 0;
    const auto s = enc::splice_block(block, edited, needed);
    ASSERT_TRUE(s.has_value()) << c.name << ": needs " << needed;
    EXPECT_EQ(s->block.size(), block.size()) << c.name;
    EXPECT_EQ(enc::decode_reference(s->block), edited) << c.name;
    for (std::size_t i = 0; i < block.size(); ++i) {
      if (i < s->first || i >= s->last) {
        ASSERT_EQ(s->block[i], block[i]) << c.name << " byte " << i;
      }
    }
    EXPECT_LT(s->first, s->last) << c.name;
    EXPECT_LT(s->last - s->first, block.size() / 2) << c.name;  // a stretch, not the block
  }
}

TEST(SpliceBlock, UnchangedOutputKeepsTheBlockAndTooMuchNewDataIsRefused) {
  const Bytes zeros(16384, 0);
  const Bytes block = enc::encode_cells(zeros);
  std::size_t needed = 0;
  const auto same = enc::splice_block(block, zeros, needed);
  ASSERT_TRUE(same.has_value());
  EXPECT_EQ(same->block, block);
  EXPECT_EQ(same->first, same->last);

  // A page of zeros codes to a few hundred bytes; random bytes over half of
  // it cannot fit there.
  Bytes noisy = zeros;
  const Bytes noise = random_bytes(8192, 11);
  std::copy(noise.begin(), noise.end(), noisy.begin() + 4096);
  EXPECT_FALSE(enc::splice_block(block, noisy, needed).has_value());
  EXPECT_GT(needed, 7000u);
  EXPECT_LT(needed, 9000u);
}

// A block stored as plain literals has no copy to shorten or lengthen: any
// edit of it is made by changing the literal bytes where they stand, and
// only those. Large blocks of this kind once took a minute and were then
// refused as one byte too long.
TEST(SpliceBlock, EditsOfLiteralsAreMadeInPlaceWhateverTheBlockSize) {
  struct Case {
    const char* name;
    std::size_t size;
    std::vector<std::size_t> edited;  // output positions given a new value
  };
  const Case cases[] = {
      {"one byte in the middle of a page of six", 98304, {50000}},
      {"the first and the last byte", 16384, {0, 16383}},
      {"a tail shorter than a literal run", 16384 + 5, {16384 + 2, 16384 + 4}},
      {"a run of neighbours across literal runs", 65536, {700, 701, 702, 703, 704, 705, 706, 707, 708, 709, 710}},
  };
  for (const Case& c : cases) {
    const Bytes data = random_bytes(c.size, 21);
    const Bytes block = enc::encode_cells_plain(data);
    Bytes edited = data;
    for (std::size_t at : c.edited) edited[at] = static_cast<uint8_t>(data[at] ^ 0x5A);
    std::size_t needed = 0;
    const auto s = enc::splice_block(block, edited, needed);
    ASSERT_TRUE(s.has_value()) << c.name << ": needs " << needed;
    EXPECT_EQ(enc::decode_reference(s->block), edited) << c.name;
    std::size_t differing = 0;
    for (std::size_t i = 0; i < block.size(); ++i) differing += s->block[i] != block[i];
    EXPECT_EQ(differing, c.edited.size()) << c.name << ": only the edited literals change";
  }
}

// A literal that a later copy reads cannot simply be changed when the copy's
// output is to stay: the block is then re-coded as a stretch instead, and
// still decodes to the new output.
TEST(SpliceBlock, ALiteralACopyReadsIsReCodedWhenTheCopyMustKeepItsOutput) {
  // Literals 1 2 3 4, then a near copy of 4 bytes from 4 back: 1 2 3 4 1 2 3 4.
  enc::CellEncoder e;
  for (uint8_t v : {1, 2, 3, 4}) e.literal(v);
  e.near_copy(4, 4);
  for (uint8_t v : {9, 9, 9, 9, 9, 9, 9, 9, 9, 9}) e.literal(v);
  const Bytes block = e.finish();
  Bytes edited = e.output();
  edited[1] = 7;  // the copy of it, at 5, keeps its 2
  std::size_t needed = 0;
  const auto s = enc::splice_block(block, edited, needed);
  ASSERT_TRUE(s.has_value()) << "needs " << needed;
  EXPECT_EQ(s->block.size(), block.size());
  EXPECT_EQ(enc::decode_reference(s->block), edited);
}

TEST(ParseBlock, ItemsSpanTheirCodedBytesAndTheCopiesTheirSources) {
  // Literal 41, near copy of 3 at distance 1, then a ring copy of 6 from 990.
  const Bytes block = with_length(5, {0x06, 0x41, 0x91, 0x0F, 0xDE});
  const enc::BlockLayout lay = enc::parse_block(block);
  ASSERT_EQ(lay.items.size(), 3u);
  EXPECT_EQ(lay.output, (Bytes{0x41, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41}));
  EXPECT_EQ(lay.items[1].reads_from, 0);
  EXPECT_EQ(lay.items[1].reads_to, 3);
  EXPECT_EQ(lay.items[2].coded_at, 7u);
  EXPECT_EQ(lay.items[2].reads_from, 0);  // ring position 990 is output byte 0
  EXPECT_EQ(lay.end, 9u);
  EXPECT_THROW(enc::parse_block(Bytes{5, 0, 0, 0, 0x00}), std::invalid_argument);
}

}  // namespace
