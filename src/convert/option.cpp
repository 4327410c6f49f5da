// The option screen: a descriptor block at offset 0, 4-byte groups up to a
// marker group, a sub-palette area of 23 sub-palettes of 16 colours (736
// bytes, starting with the marker group) and two cell blocks of 4-bit pages.
// Every frame of the list becomes a picture of its own, cut to the frame's
// extent, with a palette of its own: the sub-palettes its parts use, packed
// into 16-colour banks from entry 0 up in ascending sub-palette order, each
// part drawn with the bank of its sub-palette and its own flip byte.
//
// Traps: the extent counts every part 32 rows lower than stored and always
// includes the point (0, 0), so a frame's origin is (-minX, 32 - minY); it
// is rounded up to a multiple of 8. The list ends at the first entry whose
// offset, taken as signed, is below 16. The palette is not cleared between
// frames: entries past a frame's last bank keep what earlier frames (or, for
// the first, the scan's marker group in colours 0 and 1) left there. The
// sub-palette area is kept in page 18, so the cell blocks must stay below it.
//
// Damaged input:
// - a cell block that fills page 18 would overwrite the sub-palette area:
//   format error, checked after each of the two blocks, before any picture;
// - a frame whose parts use more than 16 sub-palettes has no room for its
//   banks: format error, before its picture is made;
// - a sub-palette number of 32 or more (outside the 32-entry tables): format
//   error, before the picture is made;
// - sub-palettes 23 to 31 lie past the stored area: their 16 colours are black;
// - an extent wider than 26624 pixels or higher than 32760 (which also covers
//   every frame where the 16-bit sums of the stored layout would wrap):
//   format error, before the picture is made;
// - list entries, frame records and part records outside the descriptor
//   block: format error;
// - input that ends early: "unexpected end of file!".
#include <cstring>

#include "convert/convert.hpp"
#include "format/kinds.hpp"
#include "picture/blit.hpp"
#include "picture/bmp.hpp"
#include "picture/byte_order.hpp"
#include "picture/cells.hpp"
#include "picture/fault.hpp"
#include "picture/frames.hpp"
#include "picture/naming.hpp"

namespace cel {

namespace {

constexpr int kSubPaletteArea = 736;  // 23 sub-palettes of 16 colour words
constexpr int kStoredSubPalettes = kSubPaletteArea / 32;
constexpr int kSubPaletteNumbers = 32;
constexpr int kBanks = 16;
constexpr int kMaxCanvasWidth = 26624;
constexpr int kMaxCanvasHeight = 32760;
constexpr int kRowShift = 32;  // every part lies 32 rows lower than stored
constexpr std::uint8_t kAreaPage = 18;

// Decodes one cell block, which must end below the sub-palette area.
void decode_below_area(State& st) {
  decode_cells(st);
  if (st.next_page > kAreaPage) fail_format(st);
}

// One frame at list offset `frame`, as picture `number`.
void write_option_frame(State& st, std::uint16_t frame, int number) {
  unsigned parts = 0;
  const std::uint8_t* records = frame_records(st, frame, parts);

  // Extent and the sub-palettes used, in int so that nothing wraps.
  bool used[kSubPaletteNumbers] = {};
  int min_x = 0, min_y = 0, max_x = 0, max_y = 0;
  for (unsigned k = 0; k < parts; ++k) {
    const PartRecord p = part_record(records + kPartRecordBytes * k);
    if (p.sub_palette() >= kSubPaletteNumbers) fail_format(st);
    used[p.sub_palette()] = true;
    const int top = p.y + kRowShift;
    if (p.x < min_x) min_x = p.x;
    if (top < min_y) min_y = top;
    if (p.x + p.width_byte > max_x) max_x = p.x + p.width_byte;
    if (top + p.height_byte > max_y) max_y = top + p.height_byte;
  }
  const int extent_w = max_x - min_x;
  const int extent_h = max_y - min_y;
  if (extent_w > kMaxCanvasWidth || extent_h > kMaxCanvasHeight) fail_format(st);

  // Compaction: used sub-palettes in ascending order into banks 0, 1, ...
  int bank_of[kSubPaletteNumbers] = {};
  int banks = 0;
  for (int s = 0; s < kSubPaletteNumbers; ++s) {
    if (!used[s]) continue;
    if (banks == kBanks) fail_format(st);
    static const std::uint8_t kBlack[32] = {};
    copy_colours(st, 16 * banks, s < kStoredSubPalettes ? st.page[kAreaPage] + 32 * s : kBlack, 16);
    note_bank(st, banks, s);
    bank_of[s] = banks++;
  }

  set_picture_number(st, number);
  st.canvas_w = static_cast<std::int16_t>((extent_w + 7) & 0x7FF8);
  st.canvas_h = static_cast<std::int16_t>((extent_h + 7) & 0x7FF8);
  create_picture(st);
  begin_bmp(st);
  note_origin(st, -min_x, kRowShift - min_y);
  for (unsigned k = 0; k < parts; ++k) {
    const PartRecord p = part_record(records + kPartRecordBytes * k);
    // Both fit: 0 <= x - min_x <= extent_w and 0 <= y + 32 - min_y <= extent_h.
    st.packed4 = 1;
    draw_part(st, st.out_fp, Part{.part_x = static_cast<std::int16_t>(p.x - min_x),
                                  .part_y = static_cast<std::int16_t>(p.y + kRowShift - min_y),
                                  .part_w = p.width_byte,
                                  .part_h = p.height_byte,
                                  .page_no = p.page_no,
                                  .src = source_offset(p.cell),
                                  .attr = static_cast<std::uint16_t>(bank_of[p.sub_palette()] + 256 * p.flips())});
  }
  close_picture(st);
}

}  // namespace

void convert_option(State& st, std::int16_t kind) {
  // The first five characters of the kind name, capitals lowered: "d_opt".
  set_kind_prefix(st, kind_names[kind], {0, 1, 2, 3, 4});

  load_desc_block(st);
  std::uint8_t marker[4];
  scan_to_marker(st, Marker::Full, ScanInto::SameFour, marker);
  copy_colours(st, 0, marker, 2);
  note_item(st, "sub-palette area", st.in_fp.tell(), kSubPaletteArea);
  read_exact(st, st.page[kAreaPage], kSubPaletteArea);
  st.next_page = 0;
  decode_below_area(st);
  decode_below_area(st);

  walk_signed_frame_list(st, 0, [&st](std::uint16_t frame, int number) { write_option_frame(st, frame, number); });

  st.desc_block.clear();
  st.desc_block.shrink_to_fit();
}

}  // namespace cel
