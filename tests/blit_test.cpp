// The part blitter: parts drawn into a real picture file and read back.
// Source placement in 8-bit and 4-bit pages, sub-palettes, flips, odd 4-bit
// widths, transparency, clipping on all four sides, and page numbers or
// source rows that leave the page table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "picture/blit.hpp"
#include "picture/bmp.hpp"
#include "picture/fault.hpp"
#include "support/harness.hpp"

namespace {

using test::Bytes;

// Bytes put into a page buffer before drawing: rows[r] at offset + r * stride.
struct Source {
  // Index into st.page. A buffer holds one 8-bit page or two 4-bit ones.
  int buffer;
  std::size_t offset;
  std::size_t stride;  // 128 for an 8-bit page, 64 for a 4-bit one
  std::vector<Bytes> rows;
};
struct Draw {
  bool four_bit;
  // For 8-bit parts this is the buffer itself; for 4-bit parts it is a logical page, so page 5 is
  // the second half of buffer 2.
  int page_no;
  // Where the part starts in its page. Cell 0x23 is column 3, row 2 of 8 x 8 cells, pixel (24,
  // 16), which is byte 16 * 128 + 24 = 2072 of an 8-bit page. In a 4-bit page cell 0x11 is byte 8
  // * 64 + 4 = 516, half of the 1032 it would be in an 8-bit one.
  std::uint16_t src;
  // The low byte is the sub-palette, 0x0100 flips vertically and 0x0200 horizontally; bits 10 to
  // 15 have no effect.
  std::uint16_t attr;
  // Position and size may reach past the canvas. Flips mirror the whole part before clipping: 10
  // rows flipped at y = -3 put source row 10 - 1 - 3 = 6 on canvas row 0.
  int x, y, w, h;
};
struct Pixel {
  int x, y, v;
};
struct Case {
  const char* what;
  int canvas_w, canvas_h;
  std::vector<Source> source;
  std::vector<Draw> parts;
  std::vector<Pixel> expect;  // every other pixel is 0
  // Raw file offsets with the byte expected there, checked without going through the bitmap
  // parser.
  std::vector<std::pair<std::size_t, int>> file_bytes = {};
};

// The non-zero pixels of a grid whose top-left corner is canvas (0, 0).
std::vector<Pixel> grid(const std::vector<std::vector<int>>& rows) {
  std::vector<Pixel> px;
  for (std::size_t y = 0; y < rows.size(); ++y) {
    for (std::size_t x = 0; x < rows[y].size(); ++x) {
      // Zeros are dropped because an unlisted pixel already means 0; in a grid they just hold the
      // place of untouched or transparent pixels.
      if (rows[y][x] != 0) px.push_back({static_cast<int>(x), static_cast<int>(y), rows[y][x]});
    }
  }
  return px;
}

// The multiplier is odd, so the 256 indices give 256 different 15-bit words and a swapped colour
// entry would show. Index 0 gives 0x1234 and index 1 gives 0x1A77.
std::uint16_t colour_word(int i) { return static_cast<std::uint16_t>((i * 0x0843 + 0x1234) & 0x7FFF); }

// Sets up everything a drawing needs, in order: the pages exist before bytes are copied into them,
// and the palette, folder, name and canvas size are in place before the picture is created and its
// header begun. The caller draws next and then closes the picture.
void prepare(cel::State& st, const test::TempDir& dir, const std::vector<Source>& source, int w, int h) {
  st.in_path = "T.CVT";
  // An exception ends the whole test, whereas an ASSERT would merely return from this helper and
  // let the caller go on.
  if (!st.allocate_pages()) throw std::runtime_error("no page table");
  for (const Source& s : source) {
    for (std::size_t r = 0; r < s.rows.size(); ++r) {
      // Rows are copied unchecked, so offset, stride and row length must stay inside the buffer.
      std::memcpy(st.page[s.buffer] + s.offset + r * s.stride, s.rows[r].data(), s.rows[r].size());
    }
  }
  for (int i = 0; i < 256; ++i) st.palette[i] = colour_word(i);
  st.out_fp.set_folder(dir.path());
  std::strcpy(st.out_name, "t.bmp");
  st.canvas_w = static_cast<std::int16_t>(w);
  st.canvas_h = static_cast<std::int16_t>(h);
  cel::create_picture(st);
  cel::begin_bmp(st);
}

void draw(cel::State& st, const Draw& d) {
  // Set anew for each part, so that 8-bit and 4-bit parts can be mixed in one picture.
  st.packed4 = d.four_bit ? 1 : 0;
  cel::draw_part(st, st.out_fp,
                 cel::Part{static_cast<std::int16_t>(d.x), static_cast<std::int16_t>(d.y), static_cast<std::int16_t>(d.w),
                           static_cast<std::int16_t>(d.h), static_cast<std::int16_t>(d.page_no), d.src, d.attr});
}

// Draws the parts in list order, so later ones lie over earlier ones. The inner block ends the
// State before the file is read, and the folder outlives both.
Bytes picture_of(const Case& c) {
  test::TempDir dir;
  {
    cel::State st;
    prepare(st, dir, c.source, c.canvas_w, c.canvas_h);
    for (const Draw& d : c.parts) draw(st, d);
    cel::close_picture(st);
  }
  return test::read_file(dir.file("t.bmp"));
}

// Logical 4-bit page p, byte of pixel (x, y): buffer p / 2 at this offset.
constexpr std::size_t nib(int p, int x, int y) { return static_cast<std::size_t>((p & 1) * 8192 + y * 64 + x / 2); }
// Pixel (24, 16) is byte 16 * 128 + 24 = 2072, one byte for each pixel.
constexpr std::size_t byte8(int x, int y) { return static_cast<std::size_t>(y * 128 + x); }

// Each entry gives the canvas size, source bytes, parts in drawing order and the non-zero pixels
// expected. A source value other than 0 gets 16 times the sub-palette added, modulo 256: byte 250
// with sub-palette 1 is 266 - 256 = 10, and byte 1 with sub-palette 255 is 4081 mod 256 = 241.
// Sources of 0 leave the canvas alone. In 4-bit data the low nibble is the left pixel, so byte
// 0x21 draws 1, 2, and mirrored 2, 1.
const Case kCases[] = {
    {"first row starts at file offset 6206 on 96 x 64", 96, 64,
     {{0, byte8(0, 0), 128, {{9, 8}}}},
     {{false, 0, 0, 0, 40, 10, 2, 1}},
     {{40, 10, 9}, {41, 10, 8}},
     {{6206, 9}, {6207, 8}}},
    {"source cell 0x23 of an 8-bit page starts at (24, 16)", 8, 4,
     {{3, byte8(23, 15), 128, {{7, 7, 7, 7}, {5, 1, 2, 6}, {5, 3, 4, 6}, {7, 7, 7, 7}}}},
     {{false, 3, cel::source_offset(0x23), 0, 1, 1, 2, 2}},
     grid({{0, 0, 0}, {0, 1, 2}, {0, 3, 4}})},
    {"4-bit sub-palette 3: nibble 5 is written as 53", 8, 4,
     {{0, nib(0, 0, 0), 64, {{0x05}}}},
     {{true, 0, 0, 0x0003, 0, 0, 2, 1}},
     {{0, 0, 53}}},
    {"8-bit sub-palette 1: byte 250 is written as 10", 8, 4,
     {{0, byte8(0, 0), 128, {{250}}}},
     {{false, 0, 0, 0x0001, 0, 0, 1, 1}},
     {{0, 0, 10}}},
    {"sub-palette 255 on 8-bit and 15 on 4-bit pages wrap at 256", 8, 4,
     {{0, byte8(0, 0), 128, {{1}}}, {2, nib(4, 0, 0), 64, {{0x0F}}}},
     {{false, 0, 0, 0x00FF, 0, 0, 1, 1}, {true, 4, 0, 0x000F, 0, 1, 2, 1}},
     {{0, 0, 241}, {0, 1, 255}}},
    {"source 0 keeps an earlier part's pixel, whatever the sub-palette", 8, 4,
     {{0, byte8(0, 0), 128, {{1, 2, 3}}}, {1, byte8(0, 0), 128, {{0, 7, 0}}}},
     {{false, 0, 0, 0, 0, 0, 3, 1}, {false, 1, 0, 0x0005, 0, 0, 3, 1}},
     grid({{1, 87, 3}})},
    {"4-bit byte 0x21: low nibble left; mirrored, high nibble left", 8, 4,
     {{0, nib(0, 0, 0), 64, {{0x21}}}},
     {{true, 0, 0, 0, 0, 0, 2, 1}, {true, 0, 0, 0x0200, 0, 1, 2, 1}},
     grid({{1, 2}, {2, 1}})},
    {"4-bit odd widths: 7 draws six columns and leaves the seventh, 1 draws none", 8, 4,
     {{5, byte8(0, 0), 128, {{9, 9, 9, 9, 9, 9, 9, 9}, {9, 9, 9, 9, 9, 9, 9, 9}, {9, 9, 9, 9, 9, 9, 9, 9}}},
      {0, nib(0, 0, 0), 64, {{0x21, 0x43, 0x65, 0x87}}}},
     {{false, 5, 0, 0, 0, 0, 8, 3},
      {true, 0, 0, 0, 0, 0, 7, 1},
      {true, 0, 0, 0x0200, 0, 1, 7, 1},
      {true, 0, 0, 0, 0, 2, 1, 1}},
     grid({{1, 2, 3, 4, 5, 6, 9, 9}, {6, 5, 4, 3, 2, 1, 9, 9}, {9, 9, 9, 9, 9, 9, 9, 9}})},
    {"logical pages 2 and 3 are the halves of buffer 1; the source offset is halved", 8, 4,
     {{1, nib(2, 0, 0), 64, {{0x01}}}, {1, nib(3, 0, 0), 64, {{0x02}}}, {1, nib(3, 8, 8), 64, {{0x43}}}},
     {{true, 2, 0, 0, 0, 0, 2, 1}, {true, 3, 0, 0, 0, 1, 2, 1}, {true, 3, cel::source_offset(0x11), 0, 0, 2, 2, 1}},
     grid({{1, 0}, {2, 0}, {3, 4}})},
    {"vertical flip clipped at the top: rows 0-6 get source rows 6 down to 0", 8, 8,
     {{2, byte8(0, 0), 128, {{1}, {2}, {3}, {4}, {5}, {6}, {7}, {8}, {9}, {10}}}},
     {{false, 2, 0, 0x0100, 0, -3, 1, 10}},
     grid({{7}, {6}, {5}, {4}, {3}, {2}, {1}})},
    {"8-bit horizontal flip clipped at the left", 8, 4,
     {{0, byte8(0, 0), 128, {{1, 2, 3, 4, 5, 6, 7, 8}}}},
     {{false, 0, 0, 0x0200, -2, 0, 8, 1}},
     grid({{6, 5, 4, 3, 2, 1}})},
    {"4-bit clipped at the left: columns 0-4 get source columns 3-7", 8, 4,
     {{0, nib(0, 0, 0), 64, {{0x21, 0x43, 0x65, 0x87}}}},
     {{true, 0, 0, 0, -3, 0, 8, 1}, {true, 0, 0, 0x0200, -3, 1, 8, 1}},
     grid({{4, 5, 6, 7, 8}, {5, 4, 3, 2, 1}})},
    {"both flips", 8, 4,
     {{0, byte8(0, 0), 128, {{1, 2}, {3, 4}}}},
     {{false, 0, 0, 0x0300, 1, 1, 2, 2}},
     grid({{0, 0, 0}, {0, 4, 3}, {0, 2, 1}})},
    {"zero height, zero width and 4-bit width 1 draw nothing", 8, 4,
     {{0, byte8(0, 0), 128, {{1, 1}}}},
     {{false, 0, 0, 0, 0, 0, 0, 1}, {false, 0, 0, 0, 0, 0, 1, 0}, {true, 0, 0, 0, 0, 0, 1, 1}},
     {}},
    {"bits 10 to 15 of the attribute change nothing", 8, 4,
     {{0, byte8(0, 0), 128, {{1, 2}, {3, 4}}}},
     {{false, 0, 0, 0xFC01, 0, 0, 2, 2}, {false, 0, 0, 0xFF00 | 0x0302, 4, 0, 2, 2}},
     grid({{17, 18, 0, 0, 36, 35}, {19, 20, 0, 0, 34, 33}})},
    {"past the right edge nothing wraps into the next row", 8, 4,
     {{0, byte8(0, 0), 128, {{1, 2, 3, 4, 5, 6}}}, {1, nib(2, 0, 0), 64, {{0x21, 0x43, 0x65}}}},
     {{false, 0, 0, 0, 5, 2, 6, 1}, {true, 2, 0, 0, 4, 3, 6, 1}, {true, 2, 0, 0x0200, 6, 0, 6, 1}},
     {{5, 2, 1}, {6, 2, 2}, {7, 2, 3}, {4, 3, 1}, {5, 3, 2}, {6, 3, 3}, {7, 3, 4}, {6, 0, 6}, {7, 0, 5}}},
    {"past the bottom edge nothing reaches the colour table", 8, 4,
     {{0, byte8(0, 0), 128, {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}}}},
     {{false, 0, 0, 0, 0, 2, 2, 6}, {false, 0, 0, 0x0100, 6, 3, 2, 6}},
     {{0, 2, 1}, {1, 2, 1}, {0, 3, 2}, {1, 3, 2}, {6, 3, 6}, {7, 3, 6}}},
    {"parts wholly outside the canvas draw nothing", 8, 4,
     {{0, byte8(0, 0), 128, {{1, 1, 1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1, 1, 1}}}},
     {{false, 0, 0, 0, 8, 0, 8, 2},
      {false, 0, 0, 0, 0, 4, 8, 2},
      {false, 0, 0, 0, -8, 0, 8, 2},
      {false, 0, 0, 0, 0, -2, 8, 2},
      {false, 0, 0, 0, -1100, 1, 8, 2},
      {true, 0, 0, 0, -8, 0, 8, 2}},
     {}},
};

TEST(PartBlitter, Cases) {
  // The expected table is built with colour_entry() itself, so this test shows that the table is
  // stored and survives the drawing; Bitmap.ColourTable checks the conversion against literal
  // values.
  Bytes colours;
  for (int i = 0; i < 256; ++i) {
    std::uint8_t e[4];
    cel::colour_entry(colour_word(i), e);
    colours.insert(colours.end(), e, e + 4);
  }
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const Bytes file = picture_of(c);
    // 1078 is the 54-byte header plus 256 entries of 4 bytes. The widths used in kCases, 8 and 96,
    // are multiples of four, so row alignment adds no bytes. It is an ASSERT because the raw
    // offsets read below need a file of this size.
    ASSERT_EQ(file.size(), static_cast<std::size_t>(c.canvas_w * c.canvas_h + 1078));
    const test::Bmp bmp = test::parse_bmp(file);
    ASSERT_EQ(bmp.width, c.canvas_w);
    ASSERT_EQ(bmp.height, c.canvas_h);
    EXPECT_EQ(bmp.colours, colours);
    // Starting from all zeros makes any stray pixel outside the listed ones a failure too.
    Bytes want(static_cast<std::size_t>(c.canvas_w * c.canvas_h), 0);
    for (const Pixel& p : c.expect) want[static_cast<std::size_t>(p.y * c.canvas_w + p.x)] = static_cast<std::uint8_t>(p.v);
    for (int y = 0; y < c.canvas_h; ++y) {
      for (int x = 0; x < c.canvas_w; ++x) {
        EXPECT_EQ(bmp.at(x, y), want[static_cast<std::size_t>(y * c.canvas_w + x)]) << "pixel (" << x << ", " << y << ")";
      }
    }
    // Rows are stored bottom up: pixel (40, 10) of the 96 x 64 canvas is at 1078 + (64 - 1 - 10) *
    // 96 + 40 = 6206.
    for (auto [offset, v] : c.file_bytes) EXPECT_EQ(file[offset], v) << "file offset " << offset;
  }
}

TEST(PartBlitter, CanvasSizeChangedAfterThePictureBegan) {
  // The picture was laid down as 8 x 4; a larger canvas size set afterwards
  // must not let a part reach outside its rows or into the colour table.
  test::TempDir dir;
  {
    cel::State st;
    // Source as large as the later canvas size, so every pixel of the 16 x 8 part has a visible
    // colour to write.
    std::vector<Bytes> rows(8, Bytes(16, 5));
    prepare(st, dir, {{0, 0, 128, rows}}, 8, 4);
    st.canvas_w = 16;
    st.canvas_h = 8;
    draw(st, {false, 0, 0, 0, 0, 0, 16, 8});
    cel::close_picture(st);
  }
  const Bytes file = test::read_file(dir.file("t.bmp"));
  ASSERT_EQ(file.size(), 8u * 4 + 1078);
  // The table is where an overrun would land: in an 8 x 4 picture stored bottom up, a row 4 would
  // start at 1078 + (4 - 1 - 4) * 8 = 1070, inside the last two colour entries.
  for (int i = 0; i < 256; ++i) {
    std::uint8_t e[4];
    cel::colour_entry(colour_word(i), e);
    ASSERT_EQ(Bytes(file.begin() + 54 + 4 * i, file.begin() + 58 + 4 * i), Bytes(e, e + 4)) << "colour " << i;
  }
  // The part must still fill all 32 pixels that exist; drawing nothing would be wrong as well.
  EXPECT_EQ(test::parse_bmp(file).pixels, Bytes(8 * 4, 5));
}

TEST(PartBlitter, PagesAndRowsOutsideThePageTableAreFormatErrors) {
  struct Bad {
    const char* what;
    Draw part;
    bool fails;
  };
  // The limits are 19 buffers, hence 38 logical 4-bit pages, of 128 rows each. Cell 0xF0 starts at
  // row 120, so 8 rows end at row 127 and a ninth needs row 128. Cell 0xFF starts at column 120 of
  // that row; a ninth column on row 127 is byte 127 * 128 + 128 = 16384, the first one past the
  // page.
  const Bad cases[] = {
      {"8-bit page 19", {false, 19, 0, 0, 0, 0, 8, 1}, true},
      {"8-bit page -1", {false, -1, 0, 0, 0, 0, 8, 1}, true},
      {"4-bit page 38", {true, 38, 0, 0, 0, 0, 8, 1}, true},
      {"4-bit page -1", {true, -1, 0, 0, 0, 0, 8, 1}, true},
      {"8-bit page 18", {false, 18, 0, 0, 0, 0, 8, 1}, false},
      {"4-bit page 37", {true, 37, 0, 0, 0, 0, 8, 1}, false},
      {"8-bit rows 120-127 of the last row of cells", {false, 0, cel::source_offset(0xF0), 0, 0, 0, 8, 8}, false},
      {"8-bit row 128", {false, 0, cel::source_offset(0xF0), 0, 0, 0, 8, 9}, true},
      {"8-bit row 128 through the vertical flip", {false, 0, cel::source_offset(0xF0), 0x0100, 0, 0, 8, 9}, true},
      {"8-bit last cell, 8 wide", {false, 0, cel::source_offset(0xFF), 0, 0, 0, 8, 8}, false},
      {"8-bit last cell, 9 wide", {false, 0, cel::source_offset(0xFF), 0, 0, 0, 9, 8}, true},
      {"4-bit page 37 row 128", {true, 37, cel::source_offset(0xF0), 0, 0, 0, 8, 9}, true},
  };
  for (const Bad& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    cel::State st;
    // The 16 x 16 canvas holds each of these parts whole, so clipping cannot remove the row or
    // column that is meant to fail.
    prepare(st, dir, {}, 16, 16);
    const std::optional<cel::FaultKind> fault = test::fault_of([&] { draw(st, c.part); });
    // Compares the kind of fault as well, so failing for another reason does not pass.
    EXPECT_EQ(fault, c.fails ? std::optional(cel::FaultKind::Format) : std::nullopt);
    st.out_fp.close_quietly();
  }
}

}  // namespace

// Every width a part row can have, in all four storage forms, at offsets that
// clip it on the left (odd and even, so that 4-bit rows start inside a byte)
// and on the right, over a ground of earlier pixels and first on a blank
// canvas (whose rows the drawing writes whole): the canvas must equal a
// pixel-by-pixel model of the rule, whichever run of the row the drawing
// takes in wide steps and whichever it finishes one pixel at a time.
TEST(PartBlitter, EveryRowWidthAndClipMatchesThePixelRule) {
  // Wider than the widest part, 128, so a part can lie clear of both edges; this is also why the
  // ground takes two parts.
  constexpr int kCanvasW = 150;
  constexpr int kCanvasH = 2;
  // Page buffer 0: source bytes, a third of them 0 (transparent); buffer 1:
  // the ground, never 0.
  std::uint32_t seed = 12345;
  // A fixed seed makes every run draw the same bytes. Unsigned overflow is the intended modulus,
  // and bits 16 to 23 are taken because the low bits of such a generator repeat after short
  // periods.
  auto next = [&] { return seed = seed * 1103515245u + 12345u, static_cast<std::uint8_t>(seed >> 16); };
  std::vector<Bytes> source_rows(2), ground_rows(kCanvasH);
  for (Bytes& r : source_rows) {
    for (int x = 0; x < 128; ++x) r.push_back(next() % 3 == 0 ? 0 : next());
  }
  for (Bytes& r : ground_rows) {
    // Values 1 to 255: with no 0 in the ground, a transparent pixel that wrongly wrote 0 would be
    // seen.
    for (int x = 0; x < 128; ++x) r.push_back(static_cast<std::uint8_t>(1 + next() % 255));
  }
  // Works out the expected canvas one pixel at a time from the same source rows. x0 is the part's
  // left edge, which may be negative, and shift is the sub-palette times 16.
  auto model = [&](bool ground, bool four_bit, bool hflip, bool vflip, int w, int h, int x0, std::uint8_t shift) {
    Bytes want(static_cast<std::size_t>(kCanvasW * kCanvasH), 0);
    for (int y = 0; y < kCanvasH && ground; ++y) {
      for (int x = 0; x < kCanvasW; ++x) {
        // The ground part: 8-bit, 128 wide, at (0, 0), then (128, 0) for the rest.
        want[static_cast<std::size_t>(y * kCanvasW + x)] = ground_rows[static_cast<std::size_t>(y)][static_cast<std::size_t>(x % 128)];
      }
    }
    // 4-bit rows are drawn in whole bytes, so an odd width loses its last column: 7 gives 6 and 1
    // gives none.
    const int emitted = four_bit ? 2 * (w / 2) : w;
    for (int i = 0; i < h && i < kCanvasH; ++i) {
      const Bytes& line = source_rows[static_cast<std::size_t>(vflip ? h - 1 - i : i)];
      for (int k = 0; k < emitted; ++k) {
        const int x = x0 + k;
        // Clipped columns are skipped but still counted, so at x0 = -3 canvas column 0 shows k =
        // 3.
        if (x < 0 || x >= kCanvasW) continue;
        std::uint8_t v;
        if (!four_bit) {
          v = line[static_cast<std::size_t>(hflip ? w - 1 - k : k)];
        } else {
          // 4-bit rows are the same bytes seen as 64 per row: byte m of the row.
          const int m = hflip ? w / 2 - 1 - k / 2 : k / 2;
          const std::uint8_t b = line[static_cast<std::size_t>(m)];
          // The low nibble is the left pixel, and a flip swaps the pair. For w = 8 flipped, k = 0
          // reads byte 3, high nibble, which is source column 7; k = 3 reads byte 2, low nibble,
          // column 4.
          v = ((k & 1) == 0) != hflip ? b & 15 : static_cast<std::uint8_t>(b >> 4);
        }
        // Transparency is decided on the source value, before the shift. With shift 112, source
        // byte 144 wraps to 0 and is still written over the ground.
        if (v != 0) want[static_cast<std::size_t>(i * kCanvasW + x)] = static_cast<std::uint8_t>(v + shift);
      }
    }
    return want;
  };
  std::vector<int> widths;
  for (int w = 1; w <= 70; ++w) widths.push_back(w);
  // 128 is the full source row, in 4-bit form 64 bytes.
  for (int w : {95, 96, 97, 111, 126, 127, 128}) widths.push_back(w);
  // The loops make 2 * 2 * 4 * 77 * 8 = 9856 pictures, each with its own folder and State.
  for (const bool ground : {true, false}) {
    for (const bool four_bit : {false, true}) {
      for (const int flips : {0, 0x100, 0x200, 0x300}) {
        for (const int w : widths) {
          // The last two offsets depend on the width: one cuts five columns off at the right edge
          // and the other ends exactly on it. Narrow parts at -33 or -17 fall wholly outside and
          // must leave the canvas as it was.
          for (const int x0 : {-33, -17, -1, 0, 1, 3, kCanvasW - w + 5, kCanvasW - w}) {
            SCOPED_TRACE(std::string(ground ? "over a ground, " : "first on the canvas, ") +
                         (four_bit ? "4-bit" : "8-bit") + " flips " + std::to_string(flips) + " width " +
                         std::to_string(w) + " at x " + std::to_string(x0));
            const std::uint16_t attr = static_cast<std::uint16_t>(flips | 0x07);
            test::TempDir dir;
            {
              cel::State st;
              // 4-bit rows of 64 bytes: source rows 0 and 1 of logical page 0
              // are bytes 0-63 and 64-127 of buffer 0; 8-bit rows are 128 apart.
              std::vector<Source> src = {{1, 0, 128, ground_rows}};
              // Just the first 64 bytes of each row are used here, packed 64 apart to match the
              // 4-bit row length; the model reads the same bytes.
              if (four_bit) {
                src.push_back({0, 0, 64, {Bytes(source_rows[0].begin(), source_rows[0].begin() + 64),
                                          Bytes(source_rows[1].begin(), source_rows[1].begin() + 64)}});
              } else {
                src.push_back({0, 0, 128, source_rows});
              }
              prepare(st, dir, src, kCanvasW, kCanvasH);
              if (ground) {
                // Attribute 0 writes the ground bytes unshifted. The second part is cut at the
                // right edge, showing 22 of its 128 columns, as the model's x % 128 expects.
                draw(st, {false, 1, 0, 0, 0, 0, 128, kCanvasH});
                draw(st, {false, 1, 0, 0, 128, 0, 128, kCanvasH});
              }
              draw(st, {four_bit, 0, 0, attr, x0, 0, w, 2});
              cel::close_picture(st);
            }
            // 7 * 16 is the shift for the sub-palette 7 set in attr; the two have to change
            // together.
            const Bytes want = model(ground, four_bit, flips & 0x200, flips & 0x100, w, 2, x0, 7 * 16);
            const test::Bmp bmp = test::parse_bmp(test::read_file(dir.file("t.bmp")));
            // Stops at the first picture that differs, with its form, width and offset named by
            // the trace.
            ASSERT_EQ(bmp.pixels, want);
          }
        }
      }
    }
  }
}
