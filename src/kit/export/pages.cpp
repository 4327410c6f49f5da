/*
 * Streams a page's values unchanged into an indexed PNG, row by row, with colours worked out from
 * the page itself.
 */
#include "kit/export/pages.hpp"

#include "kit/io/files.hpp"
#include "kit/io/png_file.hpp"

namespace kit {

void write_page_png(const PageSnapshot& page, ByteSink& sink) {
  const ColourTable table = page_colour_table(page);
  PngFile png(sink, PngShape{128, 128, false, table.data(), true});
  // Rows lie top first without gaps, so row 2 starts at value 256.
  for (int y = 0; y < 128; ++y) png.write_row(page.values.data() + static_cast<std::size_t>(y) * 128);
  png.finish();
}

}  // namespace kit
