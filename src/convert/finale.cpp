// Finale files: three full pictures stored as page columns (000 at 352 x 256,
// 001 and 002 at 320 x 256) and a set of sprite frames drawn 96 x 64 from
// 4-bit pages, numbered from 003. The file has no table of contents: twelve
// items follow one another and each is found by reading the one before.
//
//   1-2  palette group list + cell block      picture 000
//   3-4  two more lists + blocks              decoded, never shown
//   5    4-byte groups up to a marker group   passed over (kept in page 1)
//   6    raw 128 + 16384 bytes                passed over (palette, page 0)
//   7    palette group list + cell block      picture 001
//   8    descriptor block                     frame list and part records
//   9    4-byte groups up to a marker group   passed over (palette bytes 0-3)
//   10   palette group list + two cell blocks palette and pages of the frames
//   11   raw 8192 bytes                       passed over (page 0)
//   12   palette group list + cell block      picture 002
//
// Traps: a palette group list ends on the group that is the next cell
// block's length field, and that group is read again by the decoder. The
// marker group that ends a scan is the first group of the next item. Picture
// 002 is written last, after the frames. The raw stretches land in pages
// that the following block overwrites only as far as its output reaches.
// Groups of the first scan past the 4096th do not fit page 1 and are dropped.
// Input that ends early stops the walk with "unexpected end of file!"; the
// pictures finished before stay.
#include "convert/convert.hpp"
#include "format/kinds.hpp"
#include "picture/bmp.hpp"
#include "picture/byte_order.hpp"
#include "picture/cells.hpp"
#include "picture/frames.hpp"
#include "picture/naming.hpp"
#include "picture/page_grid.hpp"
#include "picture/palette_groups.hpp"

namespace cel {

namespace {

// One cell block into pages 0, 1, ...
void decode_block(State& st) {
  st.next_page = 0;
  decode_cells(st);
}

}  // namespace

void convert_finale(State& st, std::int16_t kind) {
  // "D_FINBAR" -> "fnbar": the third character, then the fifth to eighth.
  set_kind_prefix(st, kind_names[kind], {2, 4, 5, 6, 7});

  load_palette_groups(st);
  decode_block(st);
  set_picture_number(st, 0);
  write_page_columns(st, 352);

  for (int hidden = 0; hidden < 2; ++hidden) {
    load_palette_groups(st);
    decode_block(st);
  }

  scan_to_marker(st, Marker::Full, ScanInto::Sequence, st.page[1], kPageBytes);
  note_item(st, "raw stretch", st.in_fp.tell(), 128 + kPageBytes);
  std::uint8_t colours[128];
  read_exact(st, colours, sizeof colours);
  copy_colours(st, 0, colours, 64);
  read_exact(st, st.page[0], kPageBytes);

  load_palette_groups(st);
  decode_block(st);
  set_picture_number(st, 1);
  write_page_columns(st, 320);

  load_desc_block(st);
  std::uint8_t marker[4];
  scan_to_marker(st, Marker::Full, ScanInto::SameFour, marker);
  copy_colours(st, 0, marker, 2);

  // The frames' pages: two blocks in a row, the second starting on the page
  // after the first one's last.
  load_palette_groups(st);
  st.next_page = 0;
  decode_cells(st);
  decode_cells(st);
  write_frames_fixed(st, 3, desc_word(st, 12));

  note_item(st, "raw stretch", st.in_fp.tell(), 8192);
  read_exact(st, st.page[0], 8192);

  load_palette_groups(st);
  decode_block(st);
  set_picture_number(st, 2);
  write_page_columns(st, 320);

  st.desc_block.clear();
  st.desc_block.shrink_to_fit();
}

}  // namespace cel
