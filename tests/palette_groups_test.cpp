// The palette group loader: where a list stops, what it leaves in the
// palette and the input, lists cut by the end of the input, and a list read
// together with the cell block whose length field ends it.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "builder/layouts.hpp"
#include "picture/cells.hpp"
#include "picture/palette_groups.hpp"
#include "support/harness.hpp"

namespace {

using test::Bytes;

struct Expect {
  std::vector<std::uint16_t> words;  // palette words 0.. ; every later word is 0xFFFF
  std::int64_t position;             // input position left, from the list start
};

void load(cel::State& st, const Bytes& list, std::int64_t start) {
  Bytes input(static_cast<std::size_t>(start), 0x42);
  input.insert(input.end(), list.begin(), list.end());
  st.in_fp.open_memory(input);
  st.in_fp.seek_set(start);
  // Leftovers of an earlier palette must not survive.
  for (auto& w : st.palette) w = 0x1111;
  cel::load_palette_groups(st);
}

Bytes words(std::uint16_t first, std::size_t count) {
  Bytes b;
  for (std::size_t i = 0; i < count; ++i) celb::put16(b, static_cast<std::uint16_t>(first + i));
  return b;
}

TEST(PaletteGroups, Cases) {
  struct Case {
    const char* what;
    Bytes list;
    Expect expect;
  };
  Bytes full = words(1, 256);
  celb::put_stop_group(full, 0x7777);  // after 128 groups: not looked at
  Bytes cut = words(0x100, 21);        // ten groups and half of another
  Bytes cut_three = {0x00, 0x7C, 0x1F, 0x00, 0x34, 0x12, 0x00};  // a second group of three bytes
  std::vector<std::uint16_t> all(256);
  for (int i = 0; i < 256; ++i) all[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(1 + i);
  std::vector<std::uint16_t> cut_words(21);
  for (int i = 0; i < 21; ++i) cut_words[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(0x100 + i);

  const Case cases[] = {
      {"one group, then the stop group", {0x00, 0x7C, 0x1F, 0x00, 0x34, 0x12, 0x00, 0x00, 0x99}, {{0x7C00, 0x001F, 0x1234, 0x0000}, 4}},
      {"stop group first", {0x05, 0x00, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04}, {{0x0005, 0x0000}, 0}},
      {"a first word of 0 does not stop", {0x00, 0x00, 0x01, 0x00, 0xAA, 0xBB, 0x00, 0x00}, {{0x0000, 0x0001, 0xBBAA, 0x0000}, 4}},
      {"bytes 2 and 3 must both be 0", {0x11, 0x22, 0x00, 0x01, 0x33, 0x44, 0x01, 0x00, 0x55, 0x66, 0x00, 0x00},
       {{0x2211, 0x0100, 0x4433, 0x0001, 0x6655, 0x0000}, 8}},
      {"128 groups without a stop group", full, {all, 512}},
      {"cut after ten groups and two bytes", cut, {cut_words, 42}},
      {"a cut group whose third byte is 0 is no stop group", cut_three, {{0x7C00, 0x001F, 0x1234, 0xFF00}, 7}},
      {"nothing to read", {}, {{}, 0}},
  };
  for (const Case& c : cases) {
    for (const std::int64_t start : {0, 6}) {
      SCOPED_TRACE(testing::Message() << c.what << ", list at " << start);
      cel::State st;
      load(st, c.list, start);
      for (std::size_t i = 0; i < 256; ++i) {
        const std::uint16_t want = i < c.expect.words.size() ? c.expect.words[i] : 0xFFFF;
        ASSERT_EQ(st.palette[i], want) << "word " << i;
      }
      EXPECT_EQ(st.in_fp.tell(), start + c.expect.position);
    }
  }
}

TEST(PaletteGroups, StopGroupIsTheLengthFieldOfTheCellBlockAfterIt) {
  const std::vector<std::uint16_t> colours = {0x7FFF, 0x001F, 0x03E0, 0x7C00, 0x4210};  // odd count
  const Bytes pixels = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  Bytes file;
  celb::put_palette_groups(file, colours);  // its last group has a second word of 0
  const std::size_t block_at = file.size();
  celb::put_cell_block(file, celb::CellBlock{.output = pixels});

  cel::State st;
  st.in_path = "T.CVT";
  ASSERT_TRUE(st.allocate_pages());
  st.in_fp.open_memory(file);
  cel::load_palette_groups(st);
  // The odd colour count makes the list's last group (0x4210, 0) the stop group.
  EXPECT_EQ(st.in_fp.tell(), 8);
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(st.palette[i], colours[i]) << i;
  EXPECT_EQ(st.palette[5], 0);
  EXPECT_EQ(st.palette[6], 0xFFFF);

  // Read again with the group after the colours as the stop group.
  Bytes even;
  const std::uint16_t pair[] = {0x1234, 0x5678};
  celb::put_palette_groups(even, pair);
  even.insert(even.end(), file.begin() + static_cast<std::ptrdiff_t>(block_at), file.end());
  st.in_fp.open_memory(even);
  cel::load_palette_groups(st);
  EXPECT_EQ(st.in_fp.tell(), 4);
  const std::uint32_t length = celb::coded_length(Bytes(file.begin() + static_cast<std::ptrdiff_t>(block_at), file.end()));
  EXPECT_EQ(st.palette[2], static_cast<std::uint16_t>(length));
  EXPECT_EQ(st.palette[3], 0);
  EXPECT_EQ(st.palette[4], 0xFFFF);
  st.next_page = 0;
  cel::decode_cells(st);
  EXPECT_EQ(Bytes(st.page[0], st.page[0] + pixels.size()), pixels);
  EXPECT_EQ(st.in_fp.tell(), static_cast<std::int64_t>(even.size()));
}

}  // namespace
