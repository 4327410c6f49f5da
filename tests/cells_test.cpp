// The cell decoder: hand-coded blocks byte for byte, pages filled by long
// blocks and series of blocks, the 4-bit flag, re-alignment of the input,
// damaged blocks, and round trips through the builder's encoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "builder/layouts.hpp"
#include "picture/cells.hpp"
#include "picture/fault.hpp"
#include "support/harness.hpp"

namespace {

using test::Bytes;

constexpr std::uint8_t kUntouched = 0xEE;  // what every page holds before a decode

// A block from its coded bytes, with the 24-bit length field (and the byte the
// reader ignores) in front.
Bytes with_length(std::uint32_t length, const Bytes& coded, std::uint8_t top = 0) {
  Bytes b = {static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8),
             static_cast<std::uint8_t>(length >> 16), top};
  b.insert(b.end(), coded.begin(), coded.end());
  return b;
}

// A state with its page table, every page and the decoder's buffer filled with
// a value no block writes, so both an untouched tail and a read of leftovers
// show.
struct Decoding {
  cel::State st;
  Decoding() {
    st.in_path = "T.CVT";
    if (!st.allocate_pages()) throw std::runtime_error("no page table");
    for (int p = 0; p < cel::kTexturePages; ++p) std::memset(st.page[p], kUntouched, cel::kPageBytes);
    std::memset(st.unpack_buf(), kUntouched, cel::kUnpackBytes);
  }
  // Input `bytes`, positioned at `at`.
  void input(const Bytes& bytes, std::int64_t at = 0) {
    st.in_fp.open_memory(bytes);
    st.in_fp.seek_set(at);
  }
  Bytes page(int p, std::size_t from, std::size_t count) const {
    return Bytes(st.page[p] + from, st.page[p] + from + count);
  }
  // The fault `decode_cells` stops with, if any.
  std::optional<cel::FaultKind> decode_failure() {
    return test::fault_of([this] { cel::decode_cells(st); });
  }
};

// Output of `size` bytes that mixes runs, ramps and noise, all 127 or less
// unless `high` is set.
Bytes page_like(std::size_t size, std::uint32_t seed, bool high = false) {
  std::mt19937 rng(seed);
  Bytes b(size);
  const int top = high ? 255 : 127;
  for (std::size_t i = 0; i < size;) {
    const std::size_t len = std::min<std::size_t>(size - i, 1 + rng() % 200);
    const int stretch = static_cast<int>(rng() % 3);
    const int base = static_cast<int>(rng() % static_cast<unsigned>(top + 1));
    for (std::size_t k = 0; k < len; ++k, ++i) {
      const int v = stretch == 0 ? base : stretch == 1 ? base + static_cast<int>(k / 4) : static_cast<int>(rng() % 256);
      b[i] = static_cast<std::uint8_t>(v % (top + 1));
    }
  }
  return b;
}

// Input after a block: bytes that are not part of it, so that the position
// left behind is inside the file.
Bytes followed(Bytes block) {
  block.insert(block.end(), 16, 0x77);
  return block;
}

// ------------------------------------------------------------ hand-coded blocks

TEST(CellDecoder, HandCodedBlocksByteForByte) {
  struct Case {
    const char* what;
    Bytes block;  // starts at offset 0 of the file
    Bytes output;
    int packed4;
    std::int64_t position_after;
  };
  const Case cases[] = {
      {"literal, then a near copy of distance 1", with_length(3, {0x02, 0x41, 0x91}), {0x41, 0x41, 0x41, 0x41}, 0, 8},
      {"ring copy overlapping its own output", with_length(5, {0x04, 0x61, 0x62, 0x0F, 0xDE}),
       {0x61, 0x62, 0x61, 0x62, 0x61, 0x62, 0x61, 0x62}, 0, 12},
      {"literal run of 8", with_length(10, {0x01, 0xC0, 1, 2, 3, 4, 5, 6, 7, 8}), {1, 2, 3, 4, 5, 6, 7, 8}, 0, 16},
      {"near copy before any output reads 0", with_length(2, {0x01, 0x8F}), {0, 0}, 0, 8},
      {"the flag byte counts towards L", with_length(1, {0x00, 0x80}), {0x80}, 1, 8},
      {"ring copy at the block start reads the cleared ring", with_length(3, {0x01, 0x00, 0x00}), {0, 0, 0}, 0, 8},
      {"fourth length byte ignored", with_length(5, {0x04, 0x61, 0x62, 0x0F, 0xDE}, 0x01),
       {0x61, 0x62, 0x61, 0x62, 0x61, 0x62, 0x61, 0x62}, 0, 12},
      {"near copy partly before the block start", with_length(3, {0x02, 0x07, 0xA3}), {7, 0, 0, 7, 0}, 0, 8},
      {"near copy of distance 0 yields 0", with_length(3, {0x02, 0x05, 0x80}), {5, 0, 0}, 0, 8},
      {"second group after eight items", with_length(11, {0x00, 1, 2, 3, 4, 5, 6, 7, 8, 0x01, 0x91}),
       {1, 2, 3, 4, 5, 6, 7, 8, 8, 8, 8}, 0, 16},
      {"an item is read in full past L", with_length(2, {0x01, 0xC0, 1, 2, 3, 4, 5, 6, 7, 8}),
       {1, 2, 3, 4, 5, 6, 7, 8}, 0, 16},
      {"a ring copy's second byte is read past L", with_length(2, {0x01, 0x00, 0x00}), {0, 0, 0}, 0, 8},
      {"L is tested after every item: stops mid-group", with_length(3, {0x00, 9, 8, 7, 6}), {9, 8}, 0, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Decoding d;
    d.st.packed4 = 1 - c.packed4;
    std::memset(d.st.lz_ring, 0x55, sizeof d.st.lz_ring);
    d.input(followed(c.block));
    cel::decode_cells(d.st);
    EXPECT_EQ(d.page(0, 0, c.output.size()), c.output);
    EXPECT_EQ(d.st.page[0][c.output.size()], kUntouched);
    EXPECT_EQ(d.st.page[1][0], kUntouched);
    EXPECT_EQ(d.st.next_page, 1);
    EXPECT_EQ(d.st.packed4, c.packed4);
    EXPECT_EQ(d.st.in_fp.tell(), c.position_after);
  }
}

TEST(CellDecoder, RingCopyWrapsAroundTheRingEnd) {
  // 40 literals fill ring positions 990..1023 and 0..5; a copy from 1020 reads
  // four bytes before the wrap and four after it.
  celb::CellEncoder enc;
  Bytes first(40);
  for (int i = 0; i < 40; ++i) first[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i + 1);
  enc.literal_run(first);
  enc.ring_copy(1020, 8);
  Decoding d;
  d.input(followed(enc.finish()));
  cel::decode_cells(d.st);
  EXPECT_EQ(d.page(0, 40, 8), (Bytes{31, 32, 33, 34, 35, 36, 37, 38}));
  EXPECT_EQ(d.page(0, 0, 48), enc.output());
}

TEST(CellDecoder, ZeroLengthTouchesNothing) {
  Decoding d;
  d.st.next_page = 3;
  d.st.packed4 = 1;
  std::memset(d.st.lz_ring, 0x55, sizeof d.st.lz_ring);
  // The block starts at offset 1: the position is left right after the length
  // field, not rounded up.
  Bytes file = {0x99};
  const Bytes block = with_length(0, {0x00, 0x41, 0x41, 0x41});
  file.insert(file.end(), block.begin(), block.end());
  d.input(file, 1);
  cel::decode_cells(d.st);
  EXPECT_EQ(d.st.next_page, 3);
  EXPECT_EQ(d.st.packed4, 0);
  EXPECT_EQ(d.st.in_fp.tell(), 5);
  EXPECT_TRUE(std::all_of(d.st.lz_ring, d.st.lz_ring + 1024, [](std::uint8_t b) { return b == 0; }));
  for (int p = 0; p < cel::kTexturePages; ++p) {
    ASSERT_TRUE(std::all_of(d.st.page[p], d.st.page[p] + cel::kPageBytes, [](std::uint8_t b) { return b == kUntouched; }))
        << "page " << p;
  }
}

TEST(CellDecoder, InputIsLeftOnTheNextMultipleOfFourOfTheFile) {
  struct Case {
    std::int64_t start;
    Bytes block;
    std::int64_t position_after;
  };
  const Case cases[] = {
      // Data ends at 0x109; a block-relative rounding would give 0x10A.
      {0x102, with_length(3, {0x02, 0x41, 0x91}), 0x10C},
      {0x100, with_length(5, {0x04, 0x61, 0x62, 0x0F, 0xDE}), 0x10C},  // ends at 0x109
      {0x100, with_length(8, {0x00, 1, 2, 3, 4, 5, 6, 7}), 0x10C},     // ends at 0x10C: stays
      {0x100, with_length(9, {0x00, 1, 2, 3, 4, 5, 6, 7, 8}), 0x110},      // ends at 0x10D
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    Bytes file(static_cast<std::size_t>(c.start), 0x33);
    file.insert(file.end(), c.block.begin(), c.block.end());
    Decoding d;
    d.input(followed(file), c.start);
    cel::decode_cells(d.st);
    EXPECT_EQ(d.st.in_fp.tell(), c.position_after);
  }
}

// ------------------------------------------------------------ pages

TEST(CellDecoder, LongOutputFillsConsecutivePages) {
  for (const std::size_t size : {16384u, 20000u, 24576u, 32768u, 98304u, 16385u, 22528u, 23000u}) {
    SCOPED_TRACE(size);
    const Bytes data = page_like(size, static_cast<std::uint32_t>(size));
    Decoding d;
    d.input(followed(celb::encode_cells(data)));
    cel::decode_cells(d.st);
    const std::size_t pages = (size + cel::kPageBytes - 1) / cel::kPageBytes;
    EXPECT_EQ(d.st.next_page, static_cast<std::int16_t>(pages));
    EXPECT_EQ(d.st.packed4, 0);
    for (std::size_t p = 0; p < pages; ++p) {
      const std::size_t from = p * cel::kPageBytes;
      const std::size_t n = std::min(cel::kPageBytes, size - from);
      ASSERT_EQ(d.page(static_cast<int>(p), 0, n), Bytes(data.begin() + from, data.begin() + from + n)) << "page " << p;
      // The rest of a last page keeps what it held.
      ASSERT_TRUE(std::all_of(d.st.page[p] + n, d.st.page[p] + cel::kPageBytes,
                              [](std::uint8_t b) { return b == kUntouched; }))
          << "page " << p;
    }
    EXPECT_EQ(d.st.page[pages][0], kUntouched);
  }
}

TEST(CellDecoder, SeriesOfBlocksStartsEachOnAFreshPage) {
  const Bytes a = page_like(16384, 1), b = page_like(16384, 2), c = page_like(20000, 3), e = page_like(100, 4);
  Bytes file;
  for (const Bytes* data : {&a, &b, &c, &e}) celb::put_cell_block(file, celb::CellBlock{*data});
  Decoding d;
  d.st.next_page = 4;
  d.input(file);
  for (int i = 0; i < 4; ++i) cel::decode_cells(d.st);
  EXPECT_EQ(d.st.next_page, 4 + 1 + 1 + 2 + 1);
  EXPECT_EQ(d.page(4, 0, 16384), a);
  EXPECT_EQ(d.page(5, 0, 16384), b);
  EXPECT_EQ(d.page(6, 0, 16384), Bytes(c.begin(), c.begin() + 16384));
  EXPECT_EQ(d.page(7, 0, 3616), Bytes(c.begin() + 16384, c.end()));
  EXPECT_EQ(d.st.page[7][3616], kUntouched);
  EXPECT_EQ(d.page(8, 0, 100), e);
  EXPECT_EQ(d.st.page[3][0], kUntouched);
  EXPECT_EQ(d.st.page[9][0], kUntouched);
  EXPECT_EQ(d.st.in_fp.tell(), static_cast<std::int64_t>(file.size()));
}

TEST(CellDecoder, FourBitFlagComesFromTheLastBlockAlone) {
  // A byte above 127 anywhere in a block's output sets the flag, whether its
  // page is handed over mid-block or at the end.
  for (const std::size_t at : {std::size_t{0}, std::size_t{5}, std::size_t{16383}, std::size_t{16384 * 4 + 100},
                               std::size_t{98303}}) {
    SCOPED_TRACE(at);
    Bytes data = page_like(98304, 7);
    data[at] = 128;
    Decoding d;
    d.input(celb::encode_cells(data));
    cel::decode_cells(d.st);
    EXPECT_EQ(d.st.packed4, 1);
  }
  // A later block of bytes 0..127 clears what an earlier block set.
  Bytes file;
  celb::put_cell_block(file, celb::CellBlock{page_like(3000, 8, true)});
  celb::put_cell_block(file, celb::CellBlock{Bytes(3000, 127)});
  celb::put_cell_block(file, celb::CellBlock{Bytes{0, 0, 0, 200}});
  Decoding d;
  d.input(file);
  cel::decode_cells(d.st);
  EXPECT_EQ(d.st.packed4, 1);
  cel::decode_cells(d.st);
  EXPECT_EQ(d.st.packed4, 0);
  cel::decode_cells(d.st);
  EXPECT_EQ(d.st.packed4, 1);
}

TEST(CellDecoder, PagesEndAtPage18) {
  struct Case {
    int first_page;
    std::size_t size;
    bool fails;
  };
  const Case cases[] = {
      {18, 16384, false},  // fills page 18 exactly
      {17, 32768, false},
      {18, 16385, true},   // would go on to page 19
      {18, 20000, true},
      {16, 98304, true},   // fails in a hand-off before the end of the block
      {19, 1, true},
      {-1, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.first_page << " " << c.size);
    Decoding d;
    d.st.next_page = static_cast<std::int16_t>(c.first_page);
    d.input(celb::encode_cells(page_like(c.size, 9)));
    EXPECT_EQ(d.decode_failure(), c.fails ? std::optional(cel::FaultKind::Format) : std::nullopt);
    if (!c.fails) {
      EXPECT_EQ(d.st.next_page, 19);
    }
  }
}

// ------------------------------------------------------------ damaged blocks

TEST(CellDecoder, BlockCutByTheEndOfTheInput) {
  // Every cut of a whole block, from inside its length field to its last byte.
  const Bytes blocks[] = {
      with_length(10, {0x01, 0xC0, 1, 2, 3, 4, 5, 6, 7, 8}),
      with_length(5, {0x04, 0x61, 0x62, 0x0F, 0xDE}),
      celb::encode_cells(page_like(20000, 10)),
  };
  for (const Bytes& block : blocks) {
    for (std::size_t cut = 0; cut < block.size(); cut += block.size() > 100 ? 997 : 1) {
      SCOPED_TRACE(cut);
      Decoding d;
      d.input(Bytes(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(cut)));
      EXPECT_EQ(d.decode_failure(), cel::FaultKind::EndOfInput);
    }
    Decoding whole;
    whole.input(block);
    EXPECT_EQ(whole.decode_failure(), std::nullopt);
  }
  // A length field that claims more coded bytes than the file holds.
  Decoding d;
  d.input(with_length(100, {0x00, 1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(d.decode_failure(), cel::FaultKind::EndOfInput);
  // The reader stands past the end of the input.
  Decoding past;
  past.input(Bytes{1, 2}, 5);
  EXPECT_EQ(past.decode_failure(), cel::FaultKind::EndOfInput);
}

// ------------------------------------------------------------ round trips

TEST(CellDecoder, RoundTripThroughTheEncoder) {
  std::mt19937 rng(2024);
  for (int i = 0; i < 24; ++i) {
    const std::size_t size = 1 + rng() % (6 * cel::kPageBytes);
    const bool high = (i % 3) == 0;
    Bytes data = page_like(size, static_cast<std::uint32_t>(rng()), high);
    if (i % 4 == 1) {
      // Plain noise, coded mostly as literal runs.
      for (auto& b : data) b = static_cast<std::uint8_t>(rng() & (high ? 0xFF : 0x7F));
    }
    const bool plain = i % 5 == 2;
    SCOPED_TRACE(testing::Message() << "size " << size << (plain ? " plain" : ""));
    const Bytes block = plain ? celb::encode_cells_plain(data) : celb::encode_cells(data);
    Decoding d;
    d.st.next_page = static_cast<std::int16_t>(i % 3);
    Bytes file(static_cast<std::size_t>(4 * (i % 3)), 0x11);
    file.insert(file.end(), block.begin(), block.end());
    d.input(followed(file), 4 * (i % 3));
    cel::decode_cells(d.st);
    const std::size_t pages = (size + cel::kPageBytes - 1) / cel::kPageBytes;
    ASSERT_EQ(d.st.next_page, static_cast<std::int16_t>(i % 3 + static_cast<int>(pages)));
    for (std::size_t p = 0; p < pages; ++p) {
      const std::size_t from = p * cel::kPageBytes;
      const std::size_t n = std::min(cel::kPageBytes, size - from);
      ASSERT_EQ(d.page(i % 3 + static_cast<int>(p), 0, n), Bytes(data.begin() + from, data.begin() + from + n))
          << "page " << p;
    }
    const bool any_high = std::any_of(data.begin(), data.end(), [](std::uint8_t b) { return b > 127; });
    EXPECT_EQ(d.st.packed4, any_high ? 1 : 0);
    EXPECT_EQ(d.st.in_fp.tell(), static_cast<std::int64_t>((file.size() + 3) & ~std::size_t{3}));
  }
}

}  // namespace
