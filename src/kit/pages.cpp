/*
 * Writes a page's pixel bytes unchanged as PNG indices and shifts only the colour table by the
 * sub-palette, so the picture keeps both the stored values and the colours they show.
 */
#include "kit/pages.hpp"

#include <cstdio>

#include "kit/files.hpp"
#include "kit/png_file.hpp"

namespace kit {

std::string page_file_name(std::size_t number) {
  char name[32];
  std::snprintf(name, sizeof name, "pages/page%03zu.png", number);
  return name;
}

std::array<std::uint8_t, 1024> page_colour_table(const PageSnapshot& page) {
  std::array<std::uint8_t, 1024> table{};
  for (int v = 0; v < 256; ++v) {
    // With sub-palette 3, value 5 takes entry 53; value 250 wraps from 298 to 42.
    const int c = (v + 16 * page.sub_palette) & 255;
    for (int k = 0; k < 4; ++k) table[static_cast<std::size_t>(4 * v + k)] = page.colour_table[static_cast<std::size_t>(4 * c + k)];
  }
  return table;
}

void write_page_png(const PageSnapshot& page, AtomicFile& file) {
  const std::array<std::uint8_t, 1024> table = page_colour_table(page);
  PngFile png(file, PngShape{128, 128, false, table.data(), true});
  for (int y = 0; y < 128; ++y) png.write_row(page.values.data() + static_cast<std::size_t>(y) * 128);
  png.finish();
}

}  // namespace kit
