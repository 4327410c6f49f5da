// The option screen: frames cut to their extent, sub-palettes packed into
// banks per frame, the palette carried from frame to frame, and the damage
// cases.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "builder/layouts.hpp"
#include "format/kinds.hpp"
#include "support/harness.hpp"

namespace {

using test::Bytes;
using celb::Frame;
using celb::Part;

constexpr int kOption = cel::find_kind("D_OPTION");
constexpr std::size_t kPage = 16384;
using test::kEofError;
using test::kFormatError;

// Word k of the sub-palette area: sub-palette k / 16, colour k % 16. Word 0
// and 1 make the marker group.
std::uint16_t area_word(int k) { return static_cast<std::uint16_t>(k == 0 ? 0 : 0x0100 + k); }

// Page 0 holds nibbles 1 everywhere (logical pages 0 and 1); page 1, from
// the second block, starts with the 2 x 2 pixels 1 2 / 3 4 (logical page 2).
celb::OptionFile option_file(std::vector<Frame> frames) {
  celb::OptionFile f;
  f.frames.frames = std::move(frames);
  f.sub_palettes.clear();
  for (int k = 0; k < 368; ++k) f.sub_palettes.push_back(area_word(k));
  f.cells1.output = Bytes(kPage, 0x11);
  f.cells2.output = Bytes(kPage, 0);
  f.cells2.output[0] = 0x21;
  f.cells2.output[64] = 0x43;
  return f;
}

test::Conversion convert(const celb::OptionFile& f) { return test::convert_in_process(kOption, celb::option_file(f)); }

// One part from page 0 (all pixels 1) with sub-palette s.
Part solid(std::int16_t x, std::int16_t y, std::uint16_t w, std::uint16_t h, std::uint16_t attr = 0) {
  return Part{x, y, 0, 0x00, w, h, attr};
}

std::uint16_t colour_word(const test::Bmp& bmp, int i) {
  const std::size_t o = static_cast<std::size_t>(4 * i);
  const int blue = bmp.colours[o] >> 3, green = bmp.colours[o + 1] >> 3, red = bmp.colours[o + 2] >> 3;
  return static_cast<std::uint16_t>(red | (green << 5) | (blue << 10));
}

// Colours 16 * bank to 16 * bank + 15 are sub-palette s of the area (or black).
void expect_bank(const test::Bmp& bmp, int bank, int s, const std::string& what) {
  for (int i = 0; i < 16; ++i) {
    const std::uint16_t want = s < 23 ? area_word(16 * s + i) : 0;
    EXPECT_EQ(colour_word(bmp, 16 * bank + i), want) << what << ": bank " << bank << " colour " << i;
  }
}

struct Rect {
  int x, y, w, h;
  std::uint8_t value;
};

// The picture is blank except for the rectangles, later ones on top.
void expect_picture(const test::Bmp& bmp, int width, int height, const std::vector<Rect>& rects,
                    const std::string& what) {
  ASSERT_EQ(bmp.width, width) << what;
  ASSERT_EQ(bmp.height, height) << what;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::uint8_t want = 0;
      for (const Rect& r : rects)
        if (x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h) want = r.value;
      ASSERT_EQ(bmp.at(x, y), want) << what << ": pixel " << x << "," << y;
    }
  }
}

TEST(Option, FramesAreCutToTheirExtent) {
  struct Case {
    const char* name;
    std::vector<Part> parts;
    int width, height;
    std::vector<Rect> drawn;
  };
  const Case cases[] = {
      // minX 0, minY -8, maxX 30, maxY 8: 32 x 16, the part at (10, 0).
      {"above the origin", {solid(10, -40, 20, 16)}, 32, 16, {{10, 0, 20, 16, 1}}},
      // minX -5, minY 0, maxX 11, maxY 40: 16 x 40, the part at (0, 32).
      {"left of the origin", {solid(-5, 0, 16, 8)}, 16, 40, {{0, 32, 16, 8, 1}}},
      // Two parts: minX -20, minY -4, maxX 12, maxY 5; 32 x 9 rounds up to 32 x 16.
      {"two parts", {solid(-20, -36, 6, 2), solid(4, -30, 8, 3)}, 32, 16, {{0, 0, 6, 2, 1}, {24, 6, 8, 3, 1}}},
      // No parts: 0 x 0, header and colour table only.
      {"no parts", {}, 0, 0, {}},
      // Parts of width or height 0 still count towards the extent.
      {"empty parts", {solid(-9, -32, 0, 0), solid(0, 0, 0, 0)}, 16, 32, {}},
  };
  for (const Case& c : cases) {
    const test::Conversion conv = convert(option_file({Frame{c.parts}}));
    ASSERT_TRUE(conv.ok) << c.name << ": " << conv.message;
    ASSERT_EQ(conv.order, std::vector<std::string>{"d_opt000.bmp"}) << c.name;
    const Bytes& file = conv.files.at("d_opt000.bmp");
    EXPECT_EQ(file.size(), static_cast<std::size_t>(c.width * c.height + 1078)) << c.name;
    expect_picture(test::parse_bmp(file), c.width, c.height, c.drawn, c.name);
  }
}

TEST(Option, UsedSubPalettesArePackedIntoBanksInAscendingOrder) {
  // Parts with sub-palettes 5 and 2, in that order: 2 gets bank 0, 5 bank 1.
  // Flip bytes are kept: the third part is mirrored both ways.
  const Frame frame{{solid(0, -32, 4, 1, 5), solid(8, -32, 4, 1, 2), Part{12, -32, 2, 0x00, 2, 2, 0x0305}}};
  const test::Conversion c = convert(option_file({frame}));
  ASSERT_TRUE(c.ok) << c.message;
  const test::Bmp bmp = test::parse_bmp(c.files.at("d_opt000.bmp"));
  ASSERT_EQ(bmp.width, 16);
  ASSERT_EQ(bmp.height, 8);
  for (int x = 0; x < 4; ++x) EXPECT_EQ(bmp.at(x, 0), 1 + 16) << x;
  for (int x = 8; x < 12; ++x) EXPECT_EQ(bmp.at(x, 0), 1) << x;
  // Source 1 2 / 3 4 mirrored both ways: 4 3 / 2 1, in bank 1.
  EXPECT_EQ(bmp.at(12, 0), 4 + 16);
  EXPECT_EQ(bmp.at(13, 0), 3 + 16);
  EXPECT_EQ(bmp.at(12, 1), 2 + 16);
  EXPECT_EQ(bmp.at(13, 1), 1 + 16);
  expect_bank(bmp, 0, 2, "palette");  // area bytes 64 to 95
  expect_bank(bmp, 1, 5, "palette");  // area bytes 160 to 191
  for (int i = 32; i < 256; ++i) EXPECT_EQ(colour_word(bmp, i), 0) << i;
}

TEST(Option, PaletteIsCarriedFromFrameToFrame) {
  const std::vector<Frame> frames = {
      Frame{},                                                     // marker group in colours 0 and 1
      Frame{{solid(0, -32, 2, 1, 1), solid(0, -32, 2, 1, 0), solid(0, -32, 2, 1, 2)}},  // banks 0, 1, 2
      Frame{{solid(0, -32, 2, 1, 7)}},                             // bank 0 only
      Frame{},                                                     // as the frame before left it
  };
  const test::Conversion c = convert(option_file(frames));
  ASSERT_TRUE(c.ok) << c.message;
  ASSERT_EQ(c.order, (std::vector<std::string>{"d_opt000.bmp", "d_opt001.bmp", "d_opt002.bmp", "d_opt003.bmp"}));

  const test::Bmp first = test::parse_bmp(c.files.at("d_opt000.bmp"));
  EXPECT_EQ(colour_word(first, 0), 0);
  EXPECT_EQ(colour_word(first, 1), 0x0101);
  for (int i = 2; i < 256; ++i) EXPECT_EQ(colour_word(first, i), 0) << i;

  const test::Bmp second = test::parse_bmp(c.files.at("d_opt001.bmp"));
  for (int s = 0; s < 3; ++s) expect_bank(second, s, s, "second frame");
  EXPECT_EQ(second.at(0, 0), 1 + 32);  // the last part, sub-palette 2, is on top

  for (const char* name : {"d_opt002.bmp", "d_opt003.bmp"}) {
    const test::Bmp bmp = test::parse_bmp(c.files.at(name));
    expect_bank(bmp, 0, 7, name);
    expect_bank(bmp, 1, 1, name);
    expect_bank(bmp, 2, 2, name);
    for (int i = 48; i < 256; ++i) EXPECT_EQ(colour_word(bmp, i), 0) << name << " " << i;
  }
}

TEST(Option, ScanPassesOverEveryGroupButTheMarker) {
  celb::OptionFile f = option_file({Frame{}, Frame{{solid(0, -32, 2, 1, 0)}}});
  f.groups_before_marker = {{0, 0, 0, 0}, {0, 0, 5, 0}, {0, 0, 0, 5}, {1, 0, 5, 5}};
  f.sub_palettes[1] = 0x0505;  // the marker group is 00 00 05 05
  const test::Conversion c = convert(f);
  ASSERT_TRUE(c.ok) << c.message;
  // The scan leaves the marker group in colours 0 and 1 ...
  const test::Bmp first = test::parse_bmp(c.files.at("d_opt000.bmp"));
  EXPECT_EQ(colour_word(first, 0), 0);
  EXPECT_EQ(colour_word(first, 1), 0x0505);
  // ... and reads it again as the first colours of sub-palette 0.
  const test::Bmp second = test::parse_bmp(c.files.at("d_opt001.bmp"));
  EXPECT_EQ(colour_word(second, 1), 0x0505);
  EXPECT_EQ(colour_word(second, 2), area_word(2));
  EXPECT_EQ(colour_word(second, 15), area_word(15));
}

TEST(Option, ListEndsAtAnOffsetBelow16TakenAsSigned) {
  struct Case {
    std::uint16_t list_end;
    std::size_t pictures;
  };
  // The one frame record lies at offset 16; the list after it ends with
  // list_end, followed by a 0 entry.
  for (const Case c : {Case{15, 1}, Case{0, 1}, Case{0x8000, 1}, Case{0xFFFF, 1}, Case{16, 2}}) {
    celb::OptionFile f = option_file({Frame{{solid(0, -32, 2, 1)}}});
    f.frames.frames_at = 16;
    f.frames.list_end = c.list_end;
    f.frames.tail = Bytes(4, 0);
    const test::Conversion conv = convert(f);
    ASSERT_TRUE(conv.ok) << c.list_end << ": " << conv.message;
    EXPECT_EQ(conv.order.size(), c.pictures) << c.list_end;
  }
  // An empty list still decodes both blocks: a cut second block is noticed.
  const Bytes whole = celb::option_file(option_file({}));
  const Bytes cut(whole.begin(), whole.end() - 8);
  const test::Conversion conv = test::convert_in_process(kOption, cut);
  EXPECT_TRUE(test::refused_before_any_picture(conv, kEofError));
}

TEST(Option, SixteenSubPalettesFitAndSeventeenAreAFormatError) {
  std::vector<Part> sixteen;
  for (std::uint16_t s = 0; s < 16; ++s) sixteen.push_back(solid(static_cast<std::int16_t>(2 * s), -32, 2, 1, s));
  std::vector<Part> seventeen = sixteen;
  seventeen.push_back(solid(0, -32, 2, 1, 16));
  const test::Conversion c = convert(option_file({Frame{sixteen}, Frame{seventeen}, Frame{}}));
  EXPECT_FALSE(c.ok);
  EXPECT_EQ(c.fault, kFormatError);
  // The frame before it is complete; the faulty one leaves no file.
  ASSERT_EQ(c.order, std::vector<std::string>{"d_opt000.bmp"});
  EXPECT_EQ(c.files.size(), 1u);
  const test::Bmp bmp = test::parse_bmp(c.files.at("d_opt000.bmp"));
  EXPECT_EQ(bmp.at(30, 0), 1 + 16 * 15);
  expect_bank(bmp, 15, 15, "sixteen banks");
}

TEST(Option, SubPalettesPastTheStoredAreaAreBlackAndPast31AFormatError) {
  // 22 is the last stored sub-palette, 23 and 31 lie past the area.
  const Frame frame{{solid(0, -32, 2, 1, 31), solid(2, -32, 2, 1, 22), solid(4, -32, 2, 1, 23)}};
  const test::Conversion c = convert(option_file({frame}));
  ASSERT_TRUE(c.ok) << c.message;
  const test::Bmp bmp = test::parse_bmp(c.files.at("d_opt000.bmp"));
  expect_bank(bmp, 0, 22, "sub-palette 22");
  expect_bank(bmp, 1, 23, "sub-palette 23");
  expect_bank(bmp, 2, 31, "sub-palette 31");
  EXPECT_EQ(bmp.at(0, 0), 1 + 32);
  EXPECT_EQ(bmp.at(2, 0), 1);
  EXPECT_EQ(bmp.at(4, 0), 1 + 16);

  for (std::uint16_t s : {32, 255}) {
    const test::Conversion bad = convert(option_file({Frame{{solid(0, -32, 2, 1, s)}}}));
    EXPECT_TRUE(test::refused_before_any_picture(bad, kFormatError)) << s;
  }
}

TEST(Option, ExtentsBeyondTheCanvasLimitsAreAFormatError) {
  struct Case {
    const char* name;
    Part part;
    bool ok;
    int width, height;
  };
  const Case cases[] = {
      {"widest", solid(-26624, -32, 0, 1), true, 26624, 8},
      {"one column wider", solid(-26625, -32, 0, 1), false, 0, 0},
      {"x + width past 32767", solid(32767, -32, 16, 1), false, 0, 0},
      {"highest", solid(0, 32728, 8, 0), true, 8, 32760},
      {"one row higher", solid(0, 32729, 8, 0), false, 0, 0},
      {"y + 32 past 32767", solid(0, 32767, 8, 1), false, 0, 0},
      {"y at -32768", solid(0, -32768, 8, 8), true, 8, 32736},
  };
  for (const Case& c : cases) {
    const test::Conversion conv = convert(option_file({Frame{{c.part}}}));
    if (!c.ok) {
      EXPECT_TRUE(test::refused_before_any_picture(conv, kFormatError)) << c.name;
      continue;
    }
    ASSERT_TRUE(conv.ok) << c.name << ": " << conv.message;
    const test::Bmp bmp = test::parse_bmp(conv.files.at("d_opt000.bmp"));
    EXPECT_EQ(bmp.width, c.width) << c.name;
    EXPECT_EQ(bmp.height, c.height) << c.name;
  }
}

TEST(Option, CellBlocksMustStayBelowTheSubPaletteArea) {
  struct Case {
    const char* name;
    std::size_t pages1, pages2;
    bool ok;
  };
  const Case cases[] = {
      {"pages 0 to 17", 17, 1, true},
      {"first block up to page 17, second empty", 18, 0, true},
      {"second block reaches page 18", 18, 1, false},
      {"first block reaches page 18", 19, 0, false},
  };
  for (const Case& c : cases) {
    celb::OptionFile f = option_file({Frame{{Part{0, -32, 35, 0x00, 2, 1, 3}}}});
    f.cells1.output = Bytes(c.pages1 * kPage, 0x11);
    f.cells2.output = Bytes(c.pages2 * kPage, 0x55);
    const test::Conversion conv = convert(f);
    if (!c.ok) {
      EXPECT_TRUE(test::refused_before_any_picture(conv, kFormatError)) << c.name;
      continue;
    }
    ASSERT_TRUE(conv.ok) << c.name << ": " << conv.message;
    // Logical page 35 is the second half of page 17; the colours of
    // sub-palette 3 come from the area, untouched by the blocks.
    const test::Bmp bmp = test::parse_bmp(conv.files.at("d_opt000.bmp"));
    EXPECT_EQ(bmp.at(0, 0), c.pages2 == 1 ? 5 : 1) << c.name;
    expect_bank(bmp, 0, 3, c.name);
  }
}

TEST(Option, DamagedInputStops) {
  const celb::OptionFile f = option_file({Frame{{solid(0, -32, 2, 1)}}});
  const Bytes whole = celb::option_file(f);
  // The descriptor block: 16 bytes of head, the list from 16 (two entries),
  // the frame record from 24; the sub-palette area right after it.
  const std::size_t area = celb::desc_block(f.frames).size();
  ASSERT_EQ(area, 48u);
  struct Case {
    const char* name;
    Bytes input;
    cel::FaultKind fault;
  };
  Bytes no_marker(whole.begin(), whole.begin() + area);
  no_marker.insert(no_marker.end(), 4000, 0);
  Bytes list_outside = whole;
  celb::at(list_outside, 16).put16(0x7000);  // the first entry names no frame inside the block
  Bytes parts_outside = whole;
  celb::at(parts_outside, 24).put8(2);  // two parts, one of them past the block's end
  const Case cases[] = {
      {"inside the descriptor block", Bytes(whole.begin(), whole.begin() + 30), kEofError},
      {"no marker group", no_marker, kEofError},
      {"inside the sub-palette area", Bytes(whole.begin(), whole.begin() + area + 500), kEofError},
      {"inside the first cell block", Bytes(whole.begin(), whole.begin() + area + 736 + 6), kEofError},
      {"frame record outside the block", list_outside, kFormatError},
      {"part records outside the block", parts_outside, kFormatError},
  };
  for (const Case& c : cases) {
    const test::Conversion conv = test::convert_in_process(kOption, c.input);
    EXPECT_TRUE(test::refused_before_any_picture(conv, c.fault)) << c.name;
  }
}

TEST(Option, RunsFromTheCommandLine) {
  const Bytes input = celb::option_file(option_file({Frame{{solid(0, -32, 2, 1)}}, Frame{}}));
  const test::Run run = test::run_celdump({"d_option"}, {{"D_OPTION.CVT", input}});
  EXPECT_EQ(run.out, "D_OPTION.CVT:\n");
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.err, "");
  ASSERT_EQ(run.written.size(), 2u);
  EXPECT_EQ(run.written.at("d_opt000.bmp").size(), 8u * 8 + 1078);
  EXPECT_EQ(run.written.at("d_opt001.bmp").size(), 1078u);
}

}  // namespace
