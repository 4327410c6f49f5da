// The page-grid writers: full-screen pictures put back together from 8-bit
// pages in three column bands, every pixel checked against its page byte,
// and sizes outside the writers' limits.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>

#include "picture/bmp.hpp"
#include "picture/page_grid.hpp"
#include "support/harness.hpp"

namespace {

using test::Bytes;

// Members are destroyed in reverse order, so st with its out_fp goes before dir. Each case builds
// its own Grid, and the fixed seed gives the same pages each time.
struct Grid {
  test::TempDir dir;
  cel::State st;
  Bytes colours;  // the colour table every picture must carry

  Grid() {
    st.in_path = "T.CVT";
    if (!st.allocate_pages()) throw std::runtime_error("no page table");
    // Random pages, zeros and bytes above 127 included; 4-bit pages declared,
    // which must make no difference.
    std::mt19937 rng(77);
    for (int p = 0; p < cel::kTexturePages; ++p) {
      // A second number is drawn only when the first is not a multiple of 9, so zeros are far more
      // frequent than chance would make them.
      for (std::size_t i = 0; i < cel::kPageBytes; ++i) st.page[p][i] = static_cast<std::uint8_t>(rng() % 9 == 0 ? 0 : rng());
    }
    st.packed4 = 1;
    for (int i = 0; i < 256; ++i) {
      // The words fall from 0x7FFF to 0x5F20 without repeating, so a table entry out of place
      // shows up in the comparison.
      st.palette[i] = static_cast<std::uint16_t>(0x7FFF - i * 0x21);
      std::uint8_t e[4];
      cel::colour_entry(st.palette[i], e);
      colours.insert(colours.end(), e, e + 4);
    }
    st.out_fp.set_folder(dir.path());
    std::strcpy(st.out_name, "screen.bmp");
  }
  // A page is read as rows of 128 bytes, so row 1, column 2 is byte 130 and the last byte the
  // tests reach is 127 * 128 + 127 = 16383.
  std::uint8_t page_byte(int p, int row, int column) const { return st.page[p][row * 128 + column]; }
  Bytes file() const { return test::read_file(dir.file("screen.bmp")); }
};

using test::fault_of;

TEST(PageColumns, EveryPixelComesFromItsPage) {
  // 256 and 384 are the accepted ends. All five widths are multiples of 4, so BMP rows need no
  // padding and the file size is exactly width * 256 + 1078, where 1078 is 54 header bytes and
  // 1024 of colour table.
  for (const int w : {320, 352, 256, 384, 260}) {
    SCOPED_TRACE(w);
    Grid g;
    // A stale height that the writer must replace with 256.
    g.st.canvas_h = 7;
    cel::write_page_columns(g.st, static_cast<std::int16_t>(w));
    EXPECT_EQ(g.st.canvas_w, w);
    EXPECT_EQ(g.st.canvas_h, 256);
    EXPECT_EQ(std::string(g.st.out_name), "screen.bmp");
    const Bytes f = g.file();
    ASSERT_EQ(f.size(), static_cast<std::size_t>(w) * 256 + 1078);
    const test::Bmp b = test::parse_bmp(f);
    ASSERT_EQ(b.width, w);
    ASSERT_EQ(b.height, 256);
    EXPECT_EQ(b.colours, g.colours);
    for (int y = 0; y < 256; ++y) {
      for (int x = 0; x < w; ++x) {
        // Bands of pages 0/1, 2/3, 4/5, upper page above row 128.
        const int band = x / 128;
        const int page = 2 * band + (y < 128 ? 0 : 1);
        ASSERT_EQ(b.at(x, y), g.page_byte(page, y % 128, x % 128)) << "pixel (" << x << ", " << y << ")";
      }
    }
    if (w == 320) {
      // BMP rows are stored bottom up, so pixel (0, 0) starts the last stored row: 1078 + 255 *
      // 320 = 82678. The bottom right pixel ends the first one: 1078 + 319 = 1397.
      EXPECT_EQ(f[82678], g.page_byte(0, 0, 0));  // pixel (0, 0)
      EXPECT_EQ(b.at(128, 128), g.page_byte(3, 0, 0));
      EXPECT_EQ(f[1397], g.page_byte(5, 127, 63));  // pixel (319, 255)
    }
  }
}

TEST(ScreenPages, EveryPixelComesFromItsPage) {
  struct Case {
    int w, h;
  };
  for (const Case c : {Case{320, 120}, Case{320, 128}, Case{256, 1}, Case{300, 64}, Case{288, 100}}) {
    SCOPED_TRACE(testing::Message() << c.w << " x 2 * " << c.h);
    Grid g;
    g.st.canvas_w = 12;
    g.st.canvas_h = 7;
    cel::write_screen_pages(g.st, static_cast<std::int16_t>(c.w), static_cast<std::int16_t>(c.h));
    EXPECT_EQ(g.st.canvas_w, c.w);
    EXPECT_EQ(g.st.canvas_h, 2 * c.h);
    const Bytes f = g.file();
    ASSERT_EQ(f.size(), static_cast<std::size_t>(c.w) * 2 * c.h + 1078);
    const test::Bmp b = test::parse_bmp(f);
    EXPECT_EQ(b.colours, g.colours);
    // Band 3 takes R columns of page 4 for each half, so 2 * R may not pass 128 and the width may
    // not pass 320. At width 300, R is 44: the upper half reads columns 0-43, the lower 44-87.
    const int r = c.w - 256;
    for (int y = 0; y < 2 * c.h; ++y) {
      const bool upper = y < c.h;
      const int row = upper ? y : y - c.h;
      for (int x = 0; x < c.w; ++x) {
        // Bands of pages 0/2 and 1/3; band 3 is page 4, its left R columns
        // above and the next R below.
        std::uint8_t want;
        if (x < 128) {
          want = g.page_byte(upper ? 0 : 2, row, x);
        } else if (x < 256) {
          want = g.page_byte(upper ? 1 : 3, row, x - 128);
        } else {
          want = g.page_byte(4, row, x - 256 + (upper ? 0 : r));
        }
        ASSERT_EQ(b.at(x, y), want) << "pixel (" << x << ", " << y << ")";
      }
    }
    if (c.w == 320 && c.h == 120) {
      // 320 * 240 + 1078 = 77878, and pixel (0, 0) lies 239 rows into the pixels, at 1078 + 239 *
      // 320 = 77558.
      EXPECT_EQ(f.size(), 77878u);
      EXPECT_EQ(f[77558], g.page_byte(0, 0, 0));  // pixel (0, 0)
      EXPECT_EQ(b.at(0, 120), g.page_byte(2, 0, 0));
      EXPECT_EQ(b.at(256, 0), g.page_byte(4, 0, 0));
      EXPECT_EQ(b.at(256, 120), g.page_byte(4, 0, 64));
      EXPECT_EQ(f[1397], g.page_byte(4, 119, 127));  // pixel (319, 239)
    }
  }
}

TEST(PageGrid, SizesOutsideTheLimitsAreFormatErrors) {
  constexpr cel::FaultKind format = cel::FaultKind::Format;
  // 255 and 385 lie one step outside the accepted 256 to 384.
  for (const int w : {255, 385, 0, -320, 1000}) {
    SCOPED_TRACE(w);
    Grid g;
    EXPECT_EQ(fault_of([&] { cel::write_page_columns(g.st, static_cast<std::int16_t>(w)); }), format);
    // The refusal has to come before the output file is created, so that no partial picture is
    // left in the folder.
    EXPECT_TRUE(g.dir.files().empty());
  }
  struct Screen {
    int w, h;
  };
  // Width 321 would need 130 columns of page 4, and height 129 a row past the page's 128.
  for (const Screen s : {Screen{255, 120}, Screen{321, 120}, Screen{320, 0}, Screen{320, 129}, Screen{320, -1}}) {
    SCOPED_TRACE(testing::Message() << s.w << " " << s.h);
    Grid g;
    EXPECT_EQ(fault_of([&] {
                cel::write_screen_pages(g.st, static_cast<std::int16_t>(s.w), static_cast<std::int16_t>(s.h));
              }),
              format);
    EXPECT_TRUE(g.dir.files().empty());
  }
}

}  // namespace
