/*
 * Names page pictures by number and shifts a snapshot's colours by its sub-palette.
 */
#include "kit/model/page_colours.hpp"

#include <cstdio>

namespace kit {

std::string page_file_name(std::size_t number) {
  char name[32];
  std::snprintf(name, sizeof name, "pages/page%03zu.png", number);
  return name;
}

ColourTable page_colour_table(const PageSnapshot& page) {
  ColourTable table{};
  for (int v = 0; v < 256; ++v) {
    // The mask wraps the index: with sub_palette 3, value 250 gives 298 & 255 = 42.
    const int c = (v + 16 * page.sub_palette) & 255;
    for (int k = 0; k < 4; ++k) table[static_cast<std::size_t>(4 * v + k)] = page.colour_table[static_cast<std::size_t>(4 * c + k)];
  }
  return table;
}

}  // namespace kit
