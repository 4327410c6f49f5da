// Backgrounds: one 320 x 240 picture stored as a 512-byte palette, 32 bytes
// that are passed over, and five raw 8-bit pages, put together as screen
// pages with a half height of 120. The picture is named after the kind, with
// no number. Bytes after the fifth page are not read; a file too short to
// hold all five pages is an error and writes no picture.
#include <cstring>

#include "convert/convert.hpp"
#include "format/ascii.hpp"
#include "format/kinds.hpp"
#include "picture/bmp.hpp"
#include "picture/byte_order.hpp"
#include "picture/page_grid.hpp"

namespace cel {

void convert_background(State& st, std::int16_t kind) {
  std::memset(st.out_name, 0, sizeof st.out_name);
  const char* name = kind_names[kind];
  for (int i = 0; i < 8; ++i) st.out_name[i] = ascii_lower(name[i]);
  std::strcat(st.out_name, ".bmp");

  static const char* const kPageItems[5] = {"page 0", "page 1", "page 2", "page 3", "page 4"};
  note_item(st, "palette", st.in_fp.tell(), 512);
  read_colours(st, 256);
  note_item(st, "gap", st.in_fp.tell(), 32);
  st.in_fp.seek_cur(32);
  for (int p = 0; p < 5; ++p) {
    note_item(st, kPageItems[p], st.in_fp.tell(), kPageBytes);
    read_exact(st, st.page[static_cast<std::size_t>(p)], kPageBytes);
  }
  write_screen_pages(st, 320, 120);
}

}  // namespace cel
