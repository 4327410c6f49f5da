// The portrait converter: the chain of frame sets and its end, the cell block
// each set uses, the canvas of each frame, and the stops on damaged chains
// and frame tables.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "builder/layouts.hpp"
#include "format/kinds.hpp"
#include "support/harness.hpp"

namespace {

constexpr int kPlbaro = cel::find_kind("D_PLBARO");

using celb::Bytes;

using test::kEofError;
using test::kFormatError;

celb::Part part(int16_t x, int16_t y, uint16_t w = 8, uint16_t h = 1, uint8_t cell = 0, uint16_t attr = 0) {
  celb::Part p;
  p.x = x;
  p.y = y;
  p.w = w;
  p.h = h;
  p.cell = cell;
  p.attr = attr;
  return p;
}

celb::Frame frame(std::vector<celb::Part> parts) { return celb::Frame{std::move(parts), 0}; }

// A cell block whose output starts page 0 with `n` bytes of one value.
celb::CellBlock block_of(uint8_t value, std::size_t n = 16) { return celb::CellBlock{Bytes(n, value), {}}; }

celb::FrameSet set_of(std::vector<celb::Frame> frames, celb::CellBlock cells) {
  celb::FrameSet s;
  s.frames = std::move(frames);
  s.cells = std::move(cells);
  return s;
}

celb::PortraitFile portrait(int kind, std::vector<celb::FrameSet> sets) {
  celb::PortraitFile f;
  f.palette_offset = cel::portrait_offsets[kind].portrait_palette_offset;
  f.cells_offset = cel::portrait_offsets[kind].portrait_cells_offset;
  f.sets = std::move(sets);
  return f;
}

// A frame of one 8 x 1 part whose top-left pixel lands on canvas (x, 16).
celb::Frame marker_frame(int16_t column) { return frame({part(static_cast<int16_t>(column - 60), 0)}); }

// A frame set header and its frame table written at `at` of `file`.
void put_set(Bytes& file, std::size_t at, uint32_t next, const std::vector<celb::Frame>& frames) {
  Bytes table;
  for (const celb::Frame& f : frames) {
    celb::put16(table, static_cast<uint16_t>(f.parts.size()));
    celb::fill(table, 10);
    for (const celb::Part& p : f.parts) celb::put_part(table, p);
  }
  const auto end = static_cast<uint32_t>(at + 56 + table.size());
  celb::at(file, at + 8).put32(next).put32(end).put32(0);
  celb::at(file, at + 56).put_bytes(table);
}

// ------------------------------------------------------------------ the walk

TEST(PortraitWalk, SetsGiveOneSeriesEachFromItsOwnBlock) {
  celb::PortraitFile f = portrait(0, {
      set_of({marker_frame(60), marker_frame(68), marker_frame(76)}, block_of(5)),
      set_of({}, {}),  // no frames: no picture and no block
      set_of({marker_frame(84), marker_frame(92)}, block_of(9)),
  });
  f.palette[5] = 0x7FFF;
  f.palette[9] = 0x001F;
  const test::Run run = test::run_celdump({"d_plbaro"}, {{"D_PLBARO.CVT", celb::portrait_file(f)}});
  EXPECT_EQ(run.out, "D_PLBARO.CVT:\n");
  EXPECT_EQ(run.err, "");
  ASSERT_EQ(run.code, 0);

  const std::vector<std::string> names = {"plbar000.bmp", "plbar001.bmp", "plbar002.bmp", "plbar003.bmp",
                                          "plbar004.bmp"};
  ASSERT_EQ(run.written.size(), names.size());
  const int columns[] = {60, 68, 76, 84, 92};
  const uint8_t values[] = {5, 5, 5, 9, 9};
  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    ASSERT_TRUE(run.written.count(names[i]));
    const test::Bmp b = test::parse_bmp(run.written.at(names[i]));
    EXPECT_EQ(b.width, 256);
    EXPECT_EQ(b.height, 240);
    for (int x = columns[i]; x < columns[i] + 8; ++x) EXPECT_EQ(b.at(x, 16), values[i]) << "x " << x;
    EXPECT_EQ(b.at(columns[i] - 1, 16), 0);
    EXPECT_EQ(b.at(columns[i] + 8, 16), 0);
    // The one palette serves every picture.
    EXPECT_EQ(std::vector<uint8_t>(b.colours.begin() + 20, b.colours.begin() + 24),
              (std::vector<uint8_t>{248, 248, 248, 0}));
    EXPECT_EQ(std::vector<uint8_t>(b.colours.begin() + 36, b.colours.begin() + 40),
              (std::vector<uint8_t>{0, 0, 248, 0}));
  }
}

TEST(PortraitWalk, EndTestOnTheUpperBitsOfNextAndEndOffsets) {
  struct Case {
    const char* name;
    std::optional<uint32_t> next0, end0, next1, end1;  // header fields of the two sets
    std::size_t pictures;
  };
  const Case cases[] = {
      {"next offset 0x100000 at the first set", 0x100000, {}, {}, {}, 0},
      {"end offset 0x100000 at the first set", {}, 0x100000, {}, {}, 0},
      {"next offset 0xFFFFFF", 0xFFFFFF, {}, {}, {}, 0},
      {"second set holds frames but its next offset ends the walk", {}, {}, 0x100000, {}, 1},
      {"second set holds frames but its end offset ends the walk", {}, {}, {}, 0x10FFFF, 1},
      {"chain end header after the second set", {}, {}, {}, {}, 2},
      {"header read past the end of the input", {}, {}, 0x0F0000, {}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    celb::PortraitFile f = portrait(0, {set_of({marker_frame(60)}, block_of(1)),
                                        set_of({marker_frame(60)}, block_of(2))});
    f.sets[0].next = c.next0;
    f.sets[0].end = c.end0;
    f.sets[1].next = c.next1;
    f.sets[1].end = c.end1;
    f.chain_end = 0x100000;
    const test::Conversion conv = test::convert_in_process(kPlbaro, celb::portrait_file(f));
    EXPECT_TRUE(conv.ok) << conv.message;
    EXPECT_EQ(conv.order.size(), c.pictures);
  }
}

TEST(PortraitWalk, OffsetsUpTo0xFFFFFAreFollowedAnd0x100000IsNot) {
  // 0 -> 0x0FFF00 -> 0x0FFFC0, whose next offset 0x100000 ends the walk: two
  // pictures. A set waits at 0x100000 with a third block for it, so
  // following that offset would show.
  celb::PortraitFile f = portrait(0, {set_of({marker_frame(60)}, block_of(1)),
                                      set_of({marker_frame(60)}, block_of(2)),
                                      set_of({marker_frame(60)}, block_of(3))});
  f.sets[0].next = 0x0FFF00;
  Bytes file = celb::portrait_file(f);
  put_set(file, 0x0FFF00, 0x0FFFC0, {marker_frame(100)});
  celb::at(file, 0x0FFFC0 + 8).put32(0x100000).put32(0).put32(0);
  put_set(file, 0x100000, 0x100000 + 200, {marker_frame(60)});
  const test::Conversion conv = test::convert_in_process(kPlbaro, file);
  ASSERT_TRUE(conv.ok) << conv.message;
  ASSERT_EQ(conv.order, (std::vector<std::string>{"plbar000.bmp", "plbar001.bmp"}));
  const test::Bmp second = test::parse_bmp(conv.files.at("plbar001.bmp"));
  EXPECT_EQ(second.at(100, 16), 2);
}

TEST(PortraitWalk, FillerGroupsBetweenBlocksArePassedOver) {
  // Block 3 codes to exactly 256 bytes, so its length field is 00 01 00 00:
  // a group with byte 1 set, which begins a block.
  celb::CellEncoder enc;
  for (int i = 0; i < 227; ++i) enc.literal(3);
  ASSERT_EQ(enc.coded_size(), 256u);
  celb::PortraitFile f = portrait(0, {set_of({marker_frame(60)}, block_of(1)),
                                      set_of({marker_frame(60)}, block_of(2)),
                                      set_of({marker_frame(60)}, celb::CellBlock{{}, enc.finish()})});
  f.sets[0].filler_groups = 3;
  f.sets[0].filler_word = 0x0007;  // 00 00 07 00
  f.sets[1].filler_groups = 2;
  f.sets[1].filler_word = 0x0000;  // 00 00 00 00
  const Bytes file = celb::portrait_file(f);
  const test::Conversion conv = test::convert_in_process(kPlbaro, file);
  ASSERT_TRUE(conv.ok) << conv.message;
  ASSERT_EQ(conv.order.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    const std::string name = "plbar00" + std::to_string(i) + ".bmp";
    SCOPED_TRACE(name);
    const test::Bmp b = test::parse_bmp(conv.files.at(name));
    for (int x = 60; x < 68; ++x) EXPECT_EQ(b.at(x, 16), i + 1);
  }
}

// ------------------------------------------------------------------ the frames

TEST(PortraitFrame, CanvasGrowsToHoldTheParts) {
  struct Case {
    int right, bottom;  // extent: x + width byte + 60, y + height byte + 16
    int width, height;
  };
  const Case cases[] = {
      {255, 239, 256, 240}, {256, 240, 256, 240}, {257, 241, 264, 241}, {264, 100, 264, 240},
      {265, 100, 272, 240}, {4088, 100, 4088, 240},
      // Past 4088, where the 12-bit cut would wrap, the width stays 4088
      // and the columns beyond are passed over.
      {4093, 100, 4088, 240},
      {32767, 100, 4088, 240},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("right " + std::to_string(c.right) + ", bottom " + std::to_string(c.bottom));
    const auto x = static_cast<int16_t>(c.right - 8 - 60);
    const auto y = static_cast<int16_t>(c.bottom - 1 - 16);
    const Bytes file = celb::portrait_file(portrait(0, {set_of({frame({part(x, y)})}, block_of(4))}));
    const test::Conversion conv = test::convert_in_process(kPlbaro, file);
    ASSERT_TRUE(conv.ok) << conv.message;
    const test::Bmp b = test::parse_bmp(conv.files.at("plbar000.bmp"));
    ASSERT_EQ(b.width, c.width);
    ASSERT_EQ(b.height, c.height);
    // The part's 8 columns from right - 8 are drawn where they lie inside
    // the canvas, and nothing else is.
    std::size_t drawn = 0;
    for (std::uint8_t v : b.pixels) drawn += v != 0;
    const int first = c.right - 8;
    const int inside = std::clamp(c.width - first, 0, 8);
    EXPECT_EQ(drawn, static_cast<std::size_t>(inside));
    for (int k = 0; k < inside; ++k) EXPECT_EQ(b.at(first + k, c.bottom - 1), 4);
  }
}

TEST(PortraitFrame, ExtentTakesTheSizeBytesWhileDrawingTakesTheWords) {
  // Width word 0x0108: 8 for the extent, 264 pixels of page bytes drawn.
  Bytes page(1024);
  for (std::size_t i = 0; i < page.size(); ++i) page[i] = static_cast<uint8_t>(1 + i % 100);
  const Bytes file =
      celb::portrait_file(portrait(0, {set_of({frame({part(-60, -16, 0x0108, 0x0001)})}, {page, {}})}));
  const test::Conversion conv = test::convert_in_process(kPlbaro, file);
  ASSERT_TRUE(conv.ok) << conv.message;
  const test::Bmp b = test::parse_bmp(conv.files.at("plbar000.bmp"));
  EXPECT_EQ(b.width, 256);
  EXPECT_EQ(b.height, 240);
  for (int x : {0, 7, 8, 127, 128, 200, 255}) EXPECT_EQ(b.at(x, 0), page[static_cast<std::size_t>(x)]) << "x " << x;
}

TEST(PortraitFrame, OriginAt60_16) {
  const Bytes file = celb::portrait_file(
      portrait(0, {set_of({frame({part(-60, -16, 1, 1)}), frame({part(0, 0, 1, 1)})}, block_of(6))}));
  const test::Conversion conv = test::convert_in_process(kPlbaro, file);
  ASSERT_TRUE(conv.ok) << conv.message;
  const test::Bmp at_corner = test::parse_bmp(conv.files.at("plbar000.bmp"));
  EXPECT_EQ(at_corner.at(0, 0), 6);
  EXPECT_EQ(at_corner.at(1, 0), 0);
  EXPECT_EQ(at_corner.at(0, 1), 0);
  const test::Bmp at_origin = test::parse_bmp(conv.files.at("plbar001.bmp"));
  EXPECT_EQ(at_origin.at(60, 16), 6);
  EXPECT_EQ(at_origin.at(59, 16), 0);
  EXPECT_EQ(at_origin.at(60, 15), 0);
}

TEST(PortraitFrame, PartCountIsAWholeWord) {
  struct Case {
    int parts;
  };
  // 0x0101 parts, and more than the 2218 the part buffer of the decoder holds.
  for (const Case c : {Case{0x0101}, Case{2300}}) {
    SCOPED_TRACE(c.parts);
    std::vector<celb::Part> parts;
    for (int k = 0; k < c.parts; ++k) parts.push_back(part(static_cast<int16_t>(k % 250 - 60), static_cast<int16_t>(k / 250 - 16), 1, 1));
    // The last part alone reaches column 300.
    parts.back() = part(300 - 60, -16, 1, 1);
    const Bytes file = celb::portrait_file(portrait(0, {set_of({frame(parts)}, block_of(7))}));
    const test::Conversion conv = test::convert_in_process(kPlbaro, file);
    ASSERT_TRUE(conv.ok) << conv.message;
    const test::Bmp b = test::parse_bmp(conv.files.at("plbar000.bmp"));
    ASSERT_EQ(b.width, 304);
    EXPECT_EQ(b.at(300, 0), 7);
    EXPECT_EQ(b.at(0, 0), 7);
    EXPECT_EQ(b.at(249, 0), 7);
  }
}

TEST(PortraitFrame, PrefixFromCharacters2To6OfTheKindName) {
  struct Case {
    const char* arg;
    const char* file;
    int kind;
    const char* picture;
  };
  const Case cases[] = {
      {"d_plole", "D_PLOLE.CVT", 8, "plole000.bmp"},
      {"D_INJOBE", "D_INJOBE.CVT", 25, "injob000.bmp"},
      {"d_inbaro.cvt", "D_INBARO.CVT", 14, "inbar000.bmp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    const Bytes file = celb::portrait_file(portrait(c.kind, {set_of({marker_frame(60)}, block_of(3))}));
    const test::Run run = test::run_celdump({c.arg}, {{c.file, file}});
    EXPECT_EQ(run.out, std::string(c.file) + ":\n");
    EXPECT_EQ(run.code, 0);
    ASSERT_EQ(run.written.size(), 1u);
    EXPECT_EQ(run.written.begin()->first, c.picture);
  }
}

// ------------------------------------------------------------------ damage

TEST(PortraitDamage, ChainBackToAVisitedSetIsAFormatError) {
  struct Case {
    const char* name;
    bool first_has_frames, second_has_frames;
    bool second_leads_to_itself;  // else back to the set at 0
    std::size_t pictures;         // finished before the error
  };
  const Case cases[] = {
      {"second set leads back to the first", true, true, false, 2},
      {"empty second set leads to itself", true, false, true, 1},
      {"two empty sets lead to each other", false, false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    celb::FrameSet first = c.first_has_frames ? set_of({marker_frame(60)}, block_of(1)) : set_of({}, {});
    celb::FrameSet second = c.second_has_frames ? set_of({marker_frame(60)}, block_of(2)) : set_of({}, {});
    const uint32_t second_at = c.first_has_frames ? 56 + 24 : 56;
    second.next = c.second_leads_to_itself ? second_at : 0;
    const test::Conversion conv = test::convert_in_process(kPlbaro, celb::portrait_file(portrait(0, {first, second})));
    EXPECT_FALSE(conv.ok);
    EXPECT_EQ(conv.fault, kFormatError);
    EXPECT_EQ(conv.order.size(), c.pictures);
  }
}

TEST(PortraitDamage, FrameTableThatStepsOverItsEndIsAFormatError) {
  struct Case {
    const char* name;
    uint32_t end;
    std::size_t pictures;  // finished before the error
  };
  // Two frames of one part: 24 bytes each, the table from 56 to 104.
  const Case cases[] = {
      {"end inside the second frame", 100, 1},
      {"end inside the first frame", 60, 0},
      {"end before the frame table", 20, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    celb::FrameSet s = set_of({marker_frame(60), marker_frame(60)}, block_of(1));
    s.end = c.end;
    s.check = 0;
    const test::Conversion conv = test::convert_in_process(kPlbaro, celb::portrait_file(portrait(0, {s})));
    EXPECT_FALSE(conv.ok);
    EXPECT_EQ(conv.fault, kFormatError);
    EXPECT_EQ(conv.order.size(), c.pictures);
    EXPECT_EQ(conv.files.size(), c.pictures);
  }
}

TEST(PortraitDamage, FrameCutOffByTheEndOfTheInput) {
  struct Case {
    const char* name;
    std::size_t kept;  // bytes of the frame (head and two records, 36 bytes) left in the file
  };
  const Case cases[] = {{"inside the second part record", 30}, {"inside the frame head", 6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The set at 0 has no frames and leads past the cell blocks, where a set
    // with a frame of two parts is cut off by the end of the file.
    celb::FrameSet lead = set_of({}, {});
    celb::FrameSet unreached = set_of({marker_frame(60)}, block_of(1));
    celb::PortraitFile f = portrait(0, {lead, unreached});
    Bytes file = celb::portrait_file(f);
    const std::size_t cut_set = (file.size() + 3) & ~std::size_t{3};
    celb::at(file, 8).put32(static_cast<uint32_t>(cut_set));
    put_set(file, cut_set, 0x0F0000, {frame({part(0, 0), part(8, 0)})});
    file.resize(cut_set + 56 + c.kept);
    const test::Conversion conv = test::convert_in_process(kPlbaro, file);
    EXPECT_TRUE(test::refused_before_any_picture(conv, kEofError));
  }
}

}  // namespace
