// Ending files: the items in reading order (the two scans, the sub-palette
// records, the frame blocks, the passed-over block), the frames with their
// shift and compacted palettes, the screen and page-column pictures, the
// D_ENDJOB layout, and damage.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "builder/layouts.hpp"
#include "convert/convert.hpp"
#include "picture/state.hpp"
#include "format/kinds.hpp"
#include "support/harness.hpp"

namespace {

using test::Bytes;

// The two kinds whose layouts the tests compare; both numbers are looked up at compile time.
constexpr int kEndbar = cel::find_kind("D_ENDBAR");
constexpr int kEndjob = cel::find_kind("D_ENDJOB");
constexpr std::size_t kPage = 16384;
// One page is 128 rows of 128 bytes, so it holds one 8-bit logical page or two 4-bit ones; kHalf
// is where the second 4-bit one starts.
constexpr std::size_t kHalf = 8192;
using test::kEofError;
using test::kFormatError;

// Twelve characters hold the longest int with its sign and terminator, so the buffer fits whatever
// n is.
std::string name(const std::string& prefix, int n) {
  char digits[12];
  std::snprintf(digits, sizeof digits, "%03d", n);
  return prefix + digits + ".bmp";
}

// Packs BMP colour entry i (blue, green, red, filler) back into a 15-bit word with red in the low
// five bits. Entry bytes 0x80, 0, 8 give blue 16 and red 1, so 0x4001. Bit 15 is lost in a BMP, so
// the expected word must have it clear or masked off.
std::uint16_t colour_word(const test::Bmp& bmp, int i) {
  const std::size_t o = static_cast<std::size_t>(4 * i);
  const int blue = bmp.colours[o] >> 3, green = bmp.colours[o + 1] >> 3, red = bmp.colours[o + 2] >> 3;
  return static_cast<std::uint16_t>(red | (green << 5) | (blue << 10));
}

// Bytes that say where they come from: item tag t, position i.
Bytes tagged(std::size_t n, int t) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) {
    // The cycle of 1009 does not divide the page size: the same offset one page on lies 240 places
    // further in the cycle (16384 % 1009), so a page shown in place of its neighbour gives
    // different bytes.
    const std::size_t j = i % 1009;
    // The result lies between 1 and 251, so a zero pixel in a picture cannot have come from here.
    // Tag 1 starts 38, 49, 60; the j / 128 term shifts the pattern a little from one stretch of
    // 128 to the next.
    b[i] = static_cast<std::uint8_t>((static_cast<std::size_t>(t) * 37 + j * 11 + j / 128) % 251 + 1);
  }
  return b;
}

// Colour word i of the sub-palette records: record k begins with the word k
// (byte 1 zero); every other word is 0x4000 + i. Sub-palette r, colour c is
// word 16 * r + c.
constexpr int kRecords = 9;  // 1152 bytes: every sub-palette 0-31 lies inside them
// Word 64 is 1, the start of record 1, and word 65 is 0x4041. Record 0 therefore begins with the
// bytes 00 00 01 40, which is also the marker that ends the first scan. The largest index in use
// stays below 0x2000, so bit 15 is clear and colour_word can give the value back.
std::uint16_t sub_word(int i) { return static_cast<std::uint16_t>(i % 64 == 0 ? i / 64 : 0x4000 + i); }
std::vector<std::uint16_t> sub_palette_words(int records = kRecords) {
  std::vector<std::uint16_t> w;
  for (int i = 0; i < 64 * records; ++i) w.push_back(sub_word(i));
  return w;
}

// A part of two 4-bit pixels (values 1 and 2) of logical page 0.
celb::Part pixel_pair(std::int16_t x, std::int16_t y, std::uint8_t sub_palette = 0) {
  // Two wide and one high. With page bytes of 0x21 the low half of the byte is the left pixel, so
  // the pair reads 1, 2 from left to right.
  return celb::Part{x, y, 0, 0x00, 2, 1, sub_palette};
}

// A complete kind-54 file: frame pages are 4-bit (page 0: logical page 0 of
// bytes 0x21, logical page 1 of bytes 0x43; the third block puts bytes above
// 0x7F into page 1), each later picture has its own palette and pages.
celb::EndingFile frame_file(std::vector<celb::Frame> frames) {
  // The default file that most tests start from; they change the one field under test and leave
  // the rest valid.
  celb::EndingFile f;
  f.frames.frames = std::move(frames);
  f.frames.leading = 0xA7;
  f.sub_palettes = sub_palette_words();
  Bytes page0(kPage, 0x21);
  std::fill(page0.begin() + kHalf, page0.end(), 0x43);
  f.frame_cells1 = {page0, {}};
  f.frame_cells2 = {{}, {}};
  // These bytes make the frame pages 4-bit. Without a byte above 0x7F in the third block the pages
  // would be taken as 8-bit, and pixel_pair would draw 0x21 where the tests expect 1 and 2.
  f.frame_cells3 = {Bytes(16, 0x88), {}};
  f.passed_block.frames = {celb::Frame{{pixel_pair(1, 1)}}};
  // Words 0 and 1 are stored as 00 00 00 21 and so double as the marker of the scan before the
  // screen. Word 0 must stay zero, and the high byte of word 1 must not be zero.
  f.screen_palette[0] = 0x0000;
  f.screen_palette[1] = 0x2100;
  for (int i = 2; i < 256; ++i) f.screen_palette[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(0x1000 + i);
  f.screen_pages = tagged(5 * kPage, 1);
  for (std::size_t p = 0; p < 4; ++p) {
    // The four palettes begin at 0x0400, 0x0800, 0x0C00 and 0x1000, so a palette taken from
    // another picture of the four shows up.
    for (int i = 0; i < 256; ++i) f.pictures[p].palette[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(0x0400 * (p + 1) + i);
    // Six pages fill three columns of two. Tags 2 to 5 keep the pictures apart from each other and
    // from the screen, which has tag 1.
    f.pictures[p].cells = {tagged(6 * kPage, static_cast<int>(p) + 2), {}};
  }
  return f;
}

// Tests of this layout look at the screen and at pictures[0], the two pictures it yields.
celb::EndingFile job_file() {
  celb::EndingFile f = frame_file({});
  f.job_layout = true;
  return f;
}

// A frame without parts still yields a picture, so these frames move the numbers of the pictures
// that follow.
std::vector<celb::Frame> blank_frames(int n) { return std::vector<celb::Frame>(static_cast<std::size_t>(n)); }

// Value 0 is the background; counting the other values reveals pixels drawn where no part lies.
int opaque_pixels(const test::Bmp& bmp) {
  return static_cast<int>(std::count_if(bmp.pixels.begin(), bmp.pixels.end(), [](std::uint8_t v) { return v != 0; }));
}

// The count is the frames plus one screen plus four page-column pictures, 3 + 1 + 4 = 8 for the
// first case. The job layout has no frames and one page-column picture, which leaves 2.
TEST(Ending, PicturesComeInFileOrder) {
  struct Case {
    int kind;
    bool job;
    int frames;
    const char* prefix;
    int pictures;
  };
  const Case cases[] = {
      {kEndbar, false, 3, "edbar", 8},  // frames 000-002, screen 003, page columns 004-007
      {55, false, 0, "edden", 5},
      {62, false, 1, "edole", 6},
      {64, false, 2, "edevr", 7},
      {kEndjob, true, 0, "edjob", 2},
  };
  for (const Case& c : cases) {
    const celb::EndingFile f = c.job ? job_file() : frame_file(blank_frames(c.frames));
    const test::Conversion conv = test::convert_in_process(c.kind, celb::ending_file(f));
    ASSERT_TRUE(conv.ok) << c.kind << ": " << conv.message;
    std::vector<std::string> order;
    for (int n = 0; n < c.pictures; ++n) order.push_back(name(c.prefix, n));
    EXPECT_EQ(conv.order, order) << c.kind;
    // This has to stop the test on a mismatch, since at() below throws for a name that was not
    // written.
    ASSERT_EQ(conv.files.size(), order.size()) << c.kind;
    // One byte per pixel after 54 bytes of headers and 256 colour entries of 4 bytes: 54 + 1024 =
    // 1078. Blank frames have the full size too.
    for (const std::string& n : order) EXPECT_EQ(conv.files.at(n).size(), 320u * 256 + 1078) << n;
  }
}

// The screen: pages 0/2 and 1/3 as the first two bands, page 4's halves side
// by side in the third. The page-column pictures: pages 0/1, 2/3, 4/5.
void expect_screen(const test::Bmp& bmp, const celb::EndingFile& f, const char* what) {
  const Bytes& s = f.screen_pages;
  auto at = [&](int page, int row, int column) { return s[static_cast<std::size_t>(page) * kPage + row * 128 + column]; };
  int wrong = 0;
  for (int y = 0; y < 256; ++y) {
    for (int x = 0; x < 320; ++x) {
      const int band = x / 128;
      // Pixel 130,200 is in band 1 and comes from page 3, row 72, column 2. Pixel 300,200 is in
      // the third band, which is 64 wide: the lower half of the picture shows the right half of
      // page 4, so it comes from row 72, column 300 - 256 + 64 = 108.
      const int want = band < 2 ? at(band + 2 * (y / 128), y % 128, x % 128) : at(4, y % 128, x - 256 + 64 * (y / 128));
      // The counter goes up for every mismatch but only the first five are reported, so a wrong
      // page does not flood the log and the total below is still right.
      if (bmp.at(x, y) != want && ++wrong <= 5) ADD_FAILURE() << what << ": screen pixel " << x << "," << y;
    }
  }
  EXPECT_EQ(wrong, 0) << what;
  for (int i = 0; i < 256; ++i) EXPECT_EQ(colour_word(bmp, i), f.screen_palette[static_cast<std::size_t>(i)]) << what;
}

void expect_columns(const test::Bmp& bmp, const celb::ColumnPicture& pic, const char* what) {
  const Bytes& out = pic.cells.output;
  int wrong = 0;
  for (int y = 0; y < 256; ++y) {
    for (int x = 0; x < 320; ++x) {
      // Pages run down the columns here, where the screen's first two bands run across. Pixel
      // 300,10 comes from page 4, row 10, column 44; of pages 4 and 5 the left 64 columns are
      // visible, as the picture is 320 wide.
      const std::size_t page = static_cast<std::size_t>(2 * (x / 128) + y / 128);
      if (bmp.at(x, y) != out[page * kPage + static_cast<std::size_t>((y % 128) * 128 + x % 128)] && ++wrong <= 5)
        ADD_FAILURE() << what << ": pixel " << x << "," << y;
    }
  }
  EXPECT_EQ(wrong, 0) << what;
  for (int i = 0; i < 256; ++i) EXPECT_EQ(colour_word(bmp, i), pic.palette[static_cast<std::size_t>(i)]) << what;
}

// The single blank frame takes number 000, so the screen is 001 and the page-column pictures are
// 002 to 005.
TEST(Ending, ScreenAndPageColumnPicturesShowTheirPagesAndPalettes) {
  const celb::EndingFile f = frame_file(blank_frames(1));
  const test::Conversion conv = test::convert_in_process(kEndbar, celb::ending_file(f));
  ASSERT_TRUE(conv.ok) << conv.message;
  expect_screen(test::parse_bmp(conv.files.at("edbar001.bmp")), f, "edbar screen");
  for (int p = 0; p < 4; ++p) {
    const std::string n = name("edbar", 2 + p);
    expect_columns(test::parse_bmp(conv.files.at(n)), f.pictures[static_cast<std::size_t>(p)], n.c_str());
  }

  // D_ENDJOB goes from the first scan straight to the screen.
  const celb::EndingFile j = job_file();
  const test::Conversion job = test::convert_in_process(kEndjob, celb::ending_file(j));
  ASSERT_TRUE(job.ok) << job.message;
  expect_screen(test::parse_bmp(job.files.at("edjob000.bmp")), j, "edjob screen");
  expect_columns(test::parse_bmp(job.files.at("edjob001.bmp")), j.pictures[0], "edjob page columns");
}

// The passed groups fail the marker test in different ways: byte 3 is zero, byte 0 is set,
// everything is zero, byte 1 is set. The two marker words differ in byte 2 alone and must both
// stop the scan, so that byte plays no part.
TEST(Ending, ScansStopOnlyWhereBytesZeroOneAreZeroAndByteThreeIsNot) {
  // Groups that must be passed over, then a marker group whose byte 2 is 0 or not.
  const std::vector<celb::Group> passed = {{0, 0, 5, 0}, {1, 0, 0, 5}, {0, 0, 0, 0}, {0, 1, 0, 5}};
  struct Case {
    std::uint16_t marker_word;  // colour word 1 of the record / screen palette: bytes 2 and 3 of the marker
    bool job;
  };
  const Case cases[] = {{0x0500, false}, {0x0505, false}, {0x0500, true}, {0x0505, true}};
  for (const Case& c : cases) {
    celb::EndingFile f = c.job ? job_file() : frame_file({celb::Frame{{pixel_pair(3, 4)}}});
    f.groups_before_marker1 = passed;
    f.groups_before_marker2 = passed;
    // Word 0 of both tables is already zero, so word 1 completes the marker. 0x0500 is stored as
    // 00 05 and gives the group 00 00 00 05.
    f.sub_palettes[1] = c.marker_word;
    f.screen_palette[1] = c.marker_word;
    const int kind = c.job ? kEndjob : kEndbar;
    const test::Conversion conv = test::convert_in_process(kind, celb::ending_file(f));
    ASSERT_TRUE(conv.ok) << c.marker_word << ": " << conv.message;
    const char* prefix = c.job ? "edjob" : "edbar";
    const int screen = c.job ? 0 : 1;
    expect_screen(test::parse_bmp(conv.files.at(name(prefix, screen))), f, "screen after the scan");
    if (!c.job) {
      const test::Bmp frame = test::parse_bmp(conv.files.at(name(prefix, 0)));
      // The marker is not used up by the scan: its four bytes are also the first two colours of
      // record 0, so colour 1 must be the marker word itself.
      EXPECT_EQ(colour_word(frame, 1), c.marker_word);
      EXPECT_EQ(colour_word(frame, 2), sub_word(2));
      EXPECT_EQ(frame.at(3, 4), 1);
      EXPECT_EQ(frame.at(4, 4), 2);
    }
  }
}

TEST(Ending, SubPaletteRecordsRunUpToTheFirstCellBlock) {
  // Three records; the fourth place of the area gets the first 128 bytes of
  // the first frame block, which is also decoded from there.
  celb::EndingFile f = frame_file({celb::Frame{{pixel_pair(0, 0, 8)}}, celb::Frame{{pixel_pair(0, 0, 12)}}});
  f.groups_before_marker1 = {{9, 9, 9, 9}};
  f.sub_palettes = sub_palette_words(3);
  const Bytes file = celb::ending_file(f);
  // Where the first frame block starts: after descriptor block 1, the one passed-over group of 4
  // bytes and three records of 128 bytes.
  const std::size_t block_at = celb::desc_block(f.frames).size() + 4 + 3 * 128;
  const test::Conversion conv = test::convert_in_process(kEndbar, file);
  ASSERT_TRUE(conv.ok) << conv.message;

  // A record holds 64 words, which is four sub-palettes, so sub-palette 8 starts record 2 at word
  // 8 * 16 = 128.
  const test::Bmp rec2 = test::parse_bmp(conv.files.at("edbar000.bmp"));  // sub-palette 8: record 2
  for (int i = 0; i < 64; ++i) EXPECT_EQ(colour_word(rec2, i), sub_word(128 + i)) << i;
  const test::Bmp stop = test::parse_bmp(conv.files.at("edbar001.bmp"));  // sub-palette 12: the block's start
  for (int i = 0; i < 64; ++i) {
    const auto want = static_cast<std::uint16_t>(file[block_at + 2 * i] | (file[block_at + 2 * i + 1] << 8));
    // The bytes of a cell block can set bit 15, which the BMP does not keep.
    EXPECT_EQ(colour_word(stop, i), want & 0x7FFF) << i;
  }
  // The premise of the test: the records here have a zero second byte and the block does not, so
  // the two can be told apart.
  EXPECT_NE(file[block_at + 1], 0);
  for (const test::Bmp* b : {&rec2, &stop}) {  // the block decoded right: logical page 0 is 1, 2
    EXPECT_EQ(b->at(0, 0), 1);
    EXPECT_EQ(b->at(1, 0), 2);
  }
}

// The start of the first cell block takes a place in the area as well. With 127 records it fills
// place 128, the last; with 128 records there is no place left for it and the file is refused
// before a picture is written.
TEST(Ending, TheAreaHoldsAtMost128Records) {
  struct Case {
    int records;
    bool ok;
  };
  for (const Case& c : {Case{127, true}, Case{128, false}}) {
    celb::EndingFile f = frame_file({celb::Frame{{pixel_pair(0, 0, 31)}}});
    f.sub_palettes = sub_palette_words(c.records);
    const test::Conversion conv = test::convert_in_process(kEndbar, celb::ending_file(f));
    EXPECT_EQ(conv.ok, c.ok) << c.records;
    if (c.ok) {
      EXPECT_EQ(colour_word(test::parse_bmp(conv.files.at("edbar000.bmp")), 5), sub_word(16 * 31 + 5));
    } else {
      EXPECT_EQ(conv.fault, kFormatError) << c.records;
      EXPECT_TRUE(conv.files.empty());
    }
  }
}

// The shift is the amount by which the smallest x and y lie below zero, taken separately for the
// two axes. Parts at -10,5 and 20,-3 move by 10,3 and land at 0,8 and 30,0. A frame with no
// negative position stays where it is and is not pulled to the corner.
TEST(Ending, FramesAreShiftedSoThatNoPartLiesLeftOrAbove) {
  celb::Part mirrored = pixel_pair(-2, 6);
  // The pair is one row high, so of the two flips only the horizontal one can be seen. The flip
  // reverses the pixels and leaves the position alone.
  mirrored.attr = 0x0300;  // both flips: the pair is drawn 2, 1
  struct Case {
    const char* what;
    std::vector<celb::Part> parts;
    std::vector<std::array<int, 4>> pixels;  // x, y and the two values drawn there
  };
  const Case cases[] = {
      {"all right of and below the origin", {pixel_pair(5, 7), pixel_pair(9, 3)}, {{5, 7, 1, 2}, {9, 3, 1, 2}}},
      {"x = -10 and y = -3", {pixel_pair(-10, 5), pixel_pair(20, -3)}, {{0, 8, 1, 2}, {30, 0, 1, 2}}},
      {"one part at -4, -6", {pixel_pair(-4, -6), pixel_pair(0, 0)}, {{0, 0, 1, 2}, {4, 6, 1, 2}}},
      {"a mirrored part", {mirrored, pixel_pair(0, 0)}, {{0, 6, 2, 1}, {2, 0, 1, 2}}},
  };
  for (const Case& c : cases) {
    const test::Conversion conv = test::convert_in_process(kEndbar, celb::ending_file(frame_file({celb::Frame{c.parts}})));
    ASSERT_TRUE(conv.ok) << c.what << ": " << conv.message;
    const test::Bmp bmp = test::parse_bmp(conv.files.at("edbar000.bmp"));
    for (const auto& p : c.pixels) {
      EXPECT_EQ(bmp.at(p[0], p[1]), p[2]) << c.what << " at " << p[0] << "," << p[1];
      EXPECT_EQ(bmp.at(p[0] + 1, p[1]), p[3]) << c.what << " at " << p[0] << "," << p[1];
    }
    // The parts of a case do not overlap, so two pixels per part is the whole count; a larger
    // number means something stray was drawn.
    EXPECT_EQ(opaque_pixels(bmp), 2 * static_cast<int>(c.parts.size())) << c.what;
  }
}

// The frame origin reported to a watcher is the shift.
TEST(Ending, FrameOriginIsTheShift) {
  struct Origins : cel::PictureWatcher {
    std::vector<std::array<int, 2>> seen;
    void origin(int x, int y) override { seen.push_back({x, y}); }
  } watcher;
  // The first frame's smallest x and y are -10 and -3, which gives 10,3; the second has no
  // negative position and gives 0,0.
  const Bytes file = celb::ending_file(frame_file({celb::Frame{{pixel_pair(-10, 5), pixel_pair(20, -3)}},
                                                   celb::Frame{{pixel_pair(7, 9)}}}));
  cel::State st;
  st.in_path = "TEST.CVT";
  st.in_fp.open_memory(file);
  // The pictures themselves are not looked at, so the output is dropped.
  st.out_fp.set_discard(true);
  st.watcher = &watcher;
  ASSERT_TRUE(st.allocate_pages());
  cel::convert_ending(st, kEndbar);
  // Comparing the whole list also shows that the screen and the page-column pictures report no
  // origin.
  EXPECT_EQ(watcher.seen, (std::vector<std::array<int, 2>>{{10, 3}, {0, 0}}));
}

// The sub-palettes a frame uses are packed into banks of 16 colours in ascending order, whatever
// the order of the parts, and a repeated one shares its bank. For 31, 3, 20, 9, 3 the banks are 3,
// 9, 20, 31, so the first part is in bank 3 and its pixels are 49 and 50.
TEST(Ending, EachPartShowsItsOwnSubPalette) {
  struct Case {
    const char* what;
    std::vector<int> sub_palettes;  // one part each, at x = 4 * k
  };
  std::vector<int> sixteen;
  for (int r = 0; r < 16; ++r) sixteen.push_back(15 - r);
  const Case cases[] = {
      {"7 alone", {7, 7, 7}},
      {"5 then 2", {5, 2}},
      {"four banks out of order", {31, 3, 20, 9, 3}},
      {"sixteen banks", sixteen},
  };
  for (const Case& c : cases) {
    std::vector<celb::Part> parts;
    for (std::size_t k = 0; k < c.sub_palettes.size(); ++k)
      parts.push_back(pixel_pair(static_cast<std::int16_t>(4 * k), 0, static_cast<std::uint8_t>(c.sub_palettes[k])));
    const test::Conversion conv = test::convert_in_process(kEndbar, celb::ending_file(frame_file({celb::Frame{parts}})));
    ASSERT_TRUE(conv.ok) << c.what << ": " << conv.message;
    const test::Bmp bmp = test::parse_bmp(conv.files.at("edbar000.bmp"));
    // A set drops repeats and sorts, so the place of a number in it is its bank.
    const std::set<int> used(c.sub_palettes.begin(), c.sub_palettes.end());
    for (std::size_t k = 0; k < c.sub_palettes.size(); ++k) {
      const int r = c.sub_palettes[k];
      const int bank = static_cast<int>(std::distance(used.begin(), used.find(r)));
      for (int v = 1; v <= 2; ++v) {
        const int x = static_cast<int>(4 * k) + v - 1;
        ASSERT_EQ(bmp.at(x, 0), v + 16 * bank) << c.what << " part " << k;
        EXPECT_EQ(colour_word(bmp, bmp.at(x, 0)), sub_word(16 * r + v)) << c.what << " part " << k;
      }
    }
    // Bank 0 supplies colours 0-63 wherever no later bank took them.
    const int first = *used.begin();
    // The lowest sub-palette brings 64 words with it, not 16, and the later banks then overwrite
    // theirs. For 5 then 2, colours 0-15 and 32-63 come from words 32-47 and 64-95, while 16-31
    // belong to sub-palette 5.
    for (int i = 0; i < 64; ++i) {
      if (i >= 16 && i / 16 < static_cast<int>(used.size())) continue;
      EXPECT_EQ(colour_word(bmp, i), sub_word(16 * first + i)) << c.what << " colour " << i;
    }
    // Nothing else is touched: the palette starts black.
    for (int i = std::max<int>(64, 16 * static_cast<int>(used.size())); i < 256; ++i)
      EXPECT_EQ(colour_word(bmp, i), 0) << c.what << " colour " << i;
  }
}

// Frame 0 fills banks 0 to 4, colours 0-79. Frame 1 uses sub-palette 6 alone and replaces colours
// 0-63 with words 96-159, so 64-79 keep what frame 0 put there. Frame 2 has no parts and must show
// the same palette as frame 1.
TEST(Ending, PaletteCarriesOverFromFrameToFrame) {
  std::vector<celb::Part> five;
  for (int r = 0; r < 5; ++r) five.push_back(pixel_pair(static_cast<std::int16_t>(4 * r), 0, static_cast<std::uint8_t>(r)));
  const test::Conversion conv =
      test::convert_in_process(kEndbar, celb::ending_file(frame_file({celb::Frame{five}, celb::Frame{{pixel_pair(0, 0, 6)}}, celb::Frame{}})));
  ASSERT_TRUE(conv.ok) << conv.message;
  for (const char* n : {"edbar001.bmp", "edbar002.bmp"}) {
    const test::Bmp bmp = test::parse_bmp(conv.files.at(n));
    for (int i = 0; i < 64; ++i) EXPECT_EQ(colour_word(bmp, i), sub_word(96 + i)) << n << " " << i;
    for (int i = 64; i < 80; ++i) EXPECT_EQ(colour_word(bmp, i), sub_word(i)) << n << " " << i;  // frame 0's bank 4
    EXPECT_EQ(colour_word(bmp, 80), 0) << n;
  }
}

TEST(Ending, ThirdFrameBlockAloneDecidesThePageKind) {
  struct Case {
    std::uint8_t first, third;
    std::uint8_t left, right;
  };
  const Case cases[] = {
      {0xA1, 0x05, 0xA1, 0xA1},  // 8-bit although the first block had bytes above 0x7F
      {0x21, 0x85, 0x01, 0x02},  // 4-bit although the first block had none
  };
  for (const Case& c : cases) {
    celb::EndingFile f = frame_file({celb::Frame{{pixel_pair(0, 0)}}});
    f.frame_cells1 = {Bytes(kPage, c.first), {}};
    // The second block has bytes above 0x7F in both cases, so the first case also shows that they
    // do not make the pages 4-bit.
    f.frame_cells2 = {Bytes(40, 0x90), {}};
    f.frame_cells3 = {Bytes(40, c.third), {}};
    const test::Conversion conv = test::convert_in_process(kEndbar, celb::ending_file(f));
    ASSERT_TRUE(conv.ok) << conv.message;
    const test::Bmp bmp = test::parse_bmp(conv.files.at("edbar000.bmp"));
    EXPECT_EQ(bmp.at(0, 0), c.left) << int(c.third);
    EXPECT_EQ(bmp.at(1, 0), c.right) << int(c.third);
  }
}

// Offset 16 is the smallest that still counts as a frame and 15 is the largest that ends the list,
// so both sides of the limit are tried. 0x8000 and 0xFFFF end it as negative numbers; taken
// unsigned they would be large offsets.
TEST(Ending, FrameListEndsBelowSixteenTakenSigned) {
  for (std::uint16_t end : {std::uint16_t{15}, std::uint16_t{0}, std::uint16_t{0x8000}, std::uint16_t{0xFFFF}}) {
    celb::EndingFile f = frame_file({celb::Frame{{pixel_pair(0, 0)}}});
    f.frames.frames_at = 16;  // the one frame record at offset 16
    f.frames.list_end = end;
    const test::Conversion conv = test::convert_in_process(kEndbar, celb::ending_file(f));
    ASSERT_TRUE(conv.ok) << end << ": " << conv.message;
    // One frame, one screen and four page-column pictures.
    EXPECT_EQ(conv.files.size(), 6u) << end;
    EXPECT_EQ(test::parse_bmp(conv.files.at("edbar000.bmp")).at(0, 0), 1) << end;
  }
}

// The second block is one page throughout, so the cases hold 18, 19 and 19 pages. What counts is
// the sum over the three blocks, not the size of one: 17 + 1 + 0 fits, while 17 + 1 + 1 and 16 + 1
// + 2 do not.
TEST(Ending, FrameBlocksMustStayClearOfTheSubPaletteArea) {
  struct Case {
    std::size_t pages1, pages3;
    bool ok;
  };
  for (const Case& c : {Case{17, 0, true}, Case{17, 1, false}, Case{16, 2, false}}) {
    celb::EndingFile f = frame_file({celb::Frame{{pixel_pair(0, 0, 1)}}});
    f.frame_cells1 = {tagged(c.pages1 * kPage, 9), {}};
    f.frame_cells2 = {Bytes(kPage, 0x21), {}};
    f.frame_cells3 = {Bytes(c.pages3 * kPage, 0x01), {}};
    const test::Conversion conv = test::convert_in_process(kEndbar, celb::ending_file(f));
    EXPECT_EQ(conv.ok, c.ok) << c.pages1 << "+1+" << c.pages3;
    if (c.ok) {
      const test::Bmp bmp = test::parse_bmp(conv.files.at("edbar000.bmp"));
      // Sub-palette 1 starts at word 16. Finding its 64 words unchanged shows that the largest
      // accepted set of pages did not run over the records.
      for (int i = 0; i < 64; ++i) EXPECT_EQ(colour_word(bmp, i), sub_word(16 + i)) << i;
    } else {
      EXPECT_EQ(conv.fault, kFormatError);
      EXPECT_TRUE(conv.files.empty());
    }
  }
}

// Pictures are written as the file is read, so the number already written tells where the fault
// was met: in the first frame, in the second, or in descriptor block 2, which comes after the
// frames.
TEST(Ending, DamagedFramesAndBlocksAreFormatErrors) {
  std::vector<celb::Part> seventeen;
  // Sub-palettes 0 to 16 need 17 banks, one more than the 16 that fit into 256 colours.
  for (int r = 0; r < 17; ++r) seventeen.push_back(pixel_pair(static_cast<std::int16_t>(4 * r), 0, static_cast<std::uint8_t>(r)));
  struct Case {
    const char* what;
    celb::EndingFile file;
    std::size_t pictures_before;
  };
  std::vector<Case> cases;
  cases.push_back({"sub-palette 32", frame_file({celb::Frame{{pixel_pair(0, 0), pixel_pair(4, 0, 32)}}}), 0});
  cases.push_back({"seventeen sub-palettes in the second frame", frame_file({celb::Frame{}, celb::Frame{seventeen}}), 1});
  celb::EndingFile small = frame_file(blank_frames(2));
  small.passed_block.size_word = 5;
  cases.push_back({"descriptor block 2 with a size word of 5", small, 2});
  for (const Case& c : cases) {
    const test::Conversion conv = test::convert_in_process(kEndbar, celb::ending_file(c.file));
    EXPECT_FALSE(conv.ok) << c.what;
    EXPECT_EQ(conv.fault, kFormatError) << c.what;
    EXPECT_EQ(conv.files.size(), c.pictures_before) << c.what;
  }
  // A frame list outside descriptor block 1.
  Bytes file = celb::ending_file(frame_file(blank_frames(1)));
  celb::at(file, 12).put16(0xFFF0);
  const test::Conversion conv = test::convert_in_process(kEndbar, file);
  EXPECT_EQ(conv.fault, kFormatError);
  EXPECT_TRUE(conv.files.empty());
}

TEST(Ending, AFileCutAnywhereEndsWithEndOfFile) {
  // Descriptor block 2 gets a long tail, so that cuts fall inside the bytes
  // it passes over.
  celb::EndingFile f = frame_file({celb::Frame{{pixel_pair(0, 0)}}, celb::Frame{}});
  f.groups_before_marker1 = {{1, 2, 3, 4}, {5, 6, 7, 8}};
  f.groups_before_marker2 = {{1, 2, 3, 4}};
  f.passed_block.tail = tagged(20000, 7);
  // Two pages are enough for a picture block; the check below that the whole file converts depends
  // on it.
  for (auto& p : f.pictures) p.cells = {tagged(2 * kPage, 3), {}};
  celb::EndingFile j = job_file();
  j.groups_before_marker1 = {{1, 2, 3, 4}};
  j.pictures[0].cells = {tagged(2 * kPage, 3), {}};

  struct Case {
    int kind;
    Bytes whole;
    std::vector<std::size_t> cuts;
  };
  const std::size_t d1 = celb::desc_block(f.frames).size();
  // The first frame block of the kEndbar file: descriptor block 1, two groups of 4 bytes, then
  // nine records. Cuts around this offset fall on either side of the change from records to cell
  // data.
  const std::size_t blocks = d1 + 8 + kRecords * 128;
  std::vector<Case> cases = {
      {kEndbar, celb::ending_file(f), {0, 5, 9, 11, d1 - 1, d1 + 3, d1 + 8, d1 + 500, blocks, blocks + 3, blocks + 200}},
      {kEndjob, celb::ending_file(j), {0, d1 - 1, d1 + 2, d1 + 4, d1 + 200}},
  };
  // Descriptor block 2 starts with its leading bytes; its tail is found by content.
  {
    Bytes& w = cases[0].whole;
    const auto tail = std::search(w.begin(), w.end(), f.passed_block.tail.begin(), f.passed_block.tail.begin() + 64);
    // Without a match the offset below would be the file size and the cuts would miss descriptor
    // block 2.
    ASSERT_NE(tail, w.end());
    const auto at = static_cast<std::size_t>(tail - w.begin());
    // The first three cuts lie before the tail, the next two inside it, and the last leaves out
    // its final byte, as the tail is 20000 long.
    for (std::size_t cut : {at - 45, at - 30, at - 8, at + 1, at + 10000, at + 19999}) cases[0].cuts.push_back(cut);
  }
  for (Case& c : cases) {
    // The uncut file has to convert, or a failure of the cut one would prove nothing about the
    // cut.
    ASSERT_TRUE(test::convert_in_process(c.kind, c.whole).ok) << c.kind;
    // Evenly spread cuts reach the later blocks, whose offsets are not worked out here. The
    // largest cut, added below, drops the last five bytes.
    for (std::size_t cut = 1000; cut + 4 < c.whole.size(); cut += 9973) c.cuts.push_back(cut);
    c.cuts.push_back(c.whole.size() - 5);
    for (std::size_t cut : c.cuts) {
      const Bytes part(c.whole.begin(), c.whole.begin() + static_cast<std::ptrdiff_t>(cut));
      const test::Conversion conv = test::convert_in_process(c.kind, part);
      EXPECT_FALSE(conv.ok) << c.kind << " cut at " << cut;
      // A cut must be reported as end of file and not as a format error. The pictures are not
      // counted, since those before the cut may already be written.
      EXPECT_EQ(conv.fault, kEofError) << c.kind << " cut at " << cut;
    }
  }
}

// The argument differs from the file on disk in case and extension, and D_ENDJOB.CVT must still be
// found. The file's own name is what gets printed, and the error stream stays empty.
TEST(Ending, RunsEndToEnd) {
  const test::Run run =
      test::run_celdump({"D_EndJob.anything"}, {{"D_ENDJOB.CVT", celb::ending_file(job_file())}});
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.out, "D_ENDJOB.CVT:\n");
  EXPECT_EQ(run.err, "");
  ASSERT_EQ(run.written.size(), 2u);
  EXPECT_EQ(run.written.count("edjob000.bmp"), 1u);
  EXPECT_EQ(run.written.count("edjob001.bmp"), 1u);
}

}  // namespace
