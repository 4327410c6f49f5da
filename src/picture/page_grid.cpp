// Full-screen pictures stored as 8-bit pages and put back together in three
// column bands (0-127, 128-255, 256 to the right edge), each filled from two
// page areas stacked one above the other. Page bytes are copied as they are:
// no transparency, no sub-palette, whatever packed4 says.
//
// Page columns: canvas W x 256, bands from pages 0/1, 2/3 and 4/5, each page
// shown whole (band 3 shows its first W - 256 columns).
// Screen pages: canvas W x 2H, bands from pages 0/2 and 1/3, and band 3 from
// page 4 alone: its left W - 256 columns above, the next W - 256 below. Only
// the first H rows of each page are shown.
#include "picture/page_grid.hpp"

#include <cstring>

#include "picture/bmp.hpp"
#include "picture/fault.hpp"

namespace cel {

namespace {

struct Band {
  int left;          // first canvas column
  int width;         // columns
  int upper_page;    // page of the upper half
  int upper_column;  // first page column of the upper half
  int lower_page;
  int lower_column;
};

void write_bands(State& st, const Band (&bands)[3], int half_height, bool columns) {
  create_picture(st);
  begin_bmp(st);
  note_page_layout(st, columns);
  for (const Band& b : bands) {
    if (b.width <= 0) continue;
    for (int y = 0; y < 2 * half_height; ++y) {
      const bool upper = y < half_height;
      const std::uint8_t* page = st.page[static_cast<std::size_t>(upper ? b.upper_page : b.lower_page)];
      const int page_row = upper ? y : y - half_height;
      const int column = upper ? b.upper_column : b.lower_column;
      const std::uint8_t* from = page + page_row * 128 + column;
      std::memcpy(st.out_fp.row(y) + b.left, from, static_cast<std::size_t>(b.width));
      if (tracing(st)) {
        for (int k = 0; k < b.width; ++k) st.watcher->pixel_source(b.left + k, y, from + k, 0, 0, true);
      }
    }
  }
  close_picture(st);
}

}  // namespace

void write_page_columns(State& st, std::int16_t width) {
  if (width < 256 || width > 384) fail_format(st);
  st.canvas_w = width;
  st.canvas_h = 256;
  const Band bands[3] = {{0, 128, 0, 0, 1, 0}, {128, 128, 2, 0, 3, 0}, {256, width - 256, 4, 0, 5, 0}};
  write_bands(st, bands, 128, true);
}

void write_screen_pages(State& st, std::int16_t width, std::int16_t half_height) {
  if (width < 256 || width > 320 || half_height < 1 || half_height > 128) fail_format(st);
  st.canvas_w = width;
  st.canvas_h = static_cast<std::int16_t>(2 * half_height);
  const int r = width - 256;
  const Band bands[3] = {{0, 128, 0, 0, 2, 0}, {128, 128, 1, 0, 3, 0}, {256, r, 4, 0, 4, r}};
  write_bands(st, bands, half_height, false);
}

}  // namespace cel
