// Ending files: sprite frames whose parts choose among up to 32 sub-palettes,
// then a full screen stored as five raw pages, then four pictures stored as
// page columns, all 320 x 256 and numbered in one series. The file is read
// strictly forward; each item is found by reading the one before.
//
//   1  descriptor block 1             frame list and part records
//   2  4-byte groups up to a marker    passed over
//   3  128-byte sub-palette records   kept in page 18 (the sub-palette area)
//   4  three cell blocks              texture pages of the frames
//   5  descriptor block 2             passed over
//   6  4-byte groups up to a marker    passed over
//   7  512-byte palette + five pages  the screen
//   8  4 x (512-byte palette + block) the page-column pictures
//
// D_ENDJOB holds items 1, 2 and 7, then one page-column picture.
//
// Traps: a marker group here is bytes 0 and 1 zero and byte 3 non-zero (byte
// 2 is not looked at). The sub-palette records run until one whose byte 1 is
// not 0; that record is stored too, but it is really the first cell block's
// length field, and is read again as such. Sub-palette r is the 64 colour
// words from byte 32 * r of the area. The frame list ends at an entry whose
// offset, taken as signed, is below 16. Each frame is shifted right and down
// by its most negative x and y, and its palette is compacted: the used
// sub-palettes, in ascending order, get banks 0, 1, 2, ...; bank 0's 64
// colours become colours 0-63, and bank d >= 1 (whose pixels the blitter
// draws as v + 16 * d) gets the first 16 colours of its sub-palette as
// colours 16 * d to 16 * d + 15, copied after bank 0 so that they win over
// bank 0's upper colours. The palette is not cleared between frames. The
// third frame block alone decides whether the frames are drawn from 4-bit
// pages.
//
// Damaged input: the file ending before an item is an end-of-file error
// (descriptor block 2's content included). A format error stops the
// conversion for: more than 128 sub-palette records (the area holds 128),
// a frame block that reaches page 18, a part whose sub-palette number is 32
// or more, a frame using more than 16 sub-palettes (their banks would not
// fit 256 colours), descriptor block 2 with a size word below 6, and frame
// lists or records outside descriptor block 1; the frame checks are made
// before the frame's picture is created.
#include <algorithm>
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
#include "picture/page_grid.hpp"

namespace cel {

namespace {

constexpr int kJobKind = find_kind("D_ENDJOB");
constexpr int kSubPaletteArea = 18;  // the page that holds the sub-palette records
constexpr std::size_t kRecordBytes = 128;
constexpr int kMaxRecords = static_cast<int>(kPageBytes / kRecordBytes);
constexpr int kSubPalettes = 32;
constexpr int kMaxBanks = 16;  // bank d is drawn as colours 16 * d on

// The records up to and including the first whose byte 1 is not 0, which is
// left in the input for the cell decoder.
void read_sub_palettes(State& st) {
  std::uint8_t* area = st.page[kSubPaletteArea];
  const std::int64_t records_at = st.in_fp.tell();
  for (int j = 0;; ++j) {
    if (j == kMaxRecords) fail_format(st);
    std::uint8_t* record = area + kRecordBytes * static_cast<std::size_t>(j);
    need_bytes(st, static_cast<std::int64_t>(kRecordBytes), "sub-palette records", records_at,
               static_cast<std::int64_t>(kRecordBytes) * (j + 1));
    read_exact(st, record, kRecordBytes);
    if (record[1] != 0) {
      st.in_fp.seek_cur(-static_cast<std::int64_t>(kRecordBytes));
      note_item(st, "sub-palette records", records_at, static_cast<std::int64_t>(kRecordBytes) * j);
      return;
    }
  }
}

// The frames' pages, which must stay clear of the sub-palette area.
void decode_frame_blocks(State& st) {
  st.next_page = 0;
  for (int b = 0; b < 3; ++b) {
    decode_cells(st);
    if (st.next_page > kSubPaletteArea) fail_format(st);
  }
}

void write_frame(State& st, const std::uint8_t* parts, unsigned count) {
  bool used[kSubPalettes] = {};
  std::uint8_t bank[kSubPalettes] = {};
  std::int16_t min_x = 0;
  std::int16_t min_y = 0;
  for (unsigned k = 0; k < count; ++k) {
    const PartRecord p = part_record(parts + kPartRecordBytes * k);
    if (p.sub_palette() >= kSubPalettes) fail_format(st);
    used[p.sub_palette()] = true;
    min_x = std::min(min_x, p.x);
    min_y = std::min(min_y, p.y);
  }

  const std::uint8_t* area = st.page[kSubPaletteArea];
  int banks = 0;
  int first = -1;
  for (int r = 0; r < kSubPalettes; ++r) {
    if (!used[r]) continue;
    if (banks == kMaxBanks) fail_format(st);
    if (first < 0) first = r;
    note_bank(st, banks, r);
    bank[r] = static_cast<std::uint8_t>(banks++);
  }
  if (first >= 0) {
    const std::uint8_t* colours = area + 32 * first;
    copy_colours(st, 0, colours, 64);
    for (int r = first + 1; r < kSubPalettes; ++r) {
      if (!used[r]) continue;
      colours = area + 32 * r;
      copy_colours(st, 16 * bank[r], colours, 16);
    }
  }

  st.canvas_w = 320;
  st.canvas_h = 256;
  create_picture(st);
  begin_bmp(st);
  note_origin(st, -min_x, -min_y);
  for (unsigned k = 0; k < count; ++k) {
    const PartRecord p = part_record(parts + kPartRecordBytes * k);
    const auto attr = static_cast<std::uint16_t>(bank[p.sub_palette()] | (p.flips() << 8));
    draw_part(st, st.out_fp, Part{.part_x = static_cast<std::int16_t>(p.x - min_x),
                                  .part_y = static_cast<std::int16_t>(p.y - min_y),
                                  .part_w = p.width_byte,
                                  .part_h = p.height_byte,
                                  .page_no = p.page_no,
                                  .src = source_offset(p.cell),
                                  .attr = attr});
  }
  close_picture(st);
}

int write_frames_of_block(State& st, int number) {
  return walk_signed_frame_list(st, number, [&st](std::uint16_t frame, int n) {
    unsigned count = 0;
    const std::uint8_t* parts = frame_records(st, frame, count);
    set_picture_number(st, n);
    write_frame(st, parts, count);
  });
}

// Descriptor block 2 is only passed over, but its content must be there.
void pass_desc_block(State& st) {
  Input& in = st.in_fp;
  const std::int64_t block_at = in.tell();
  need_bytes(st, 10, "descriptor block 2 head", block_at, 10);
  in.seek_cur(8);
  const std::uint16_t size = get_word(st);
  note_item(st, "descriptor block 2", block_at, static_cast<std::int64_t>(size) + 4);
  if (size < 6) fail_format(st);
  if (in.remaining() < size - 6) fail_eof(st);
  in.seek_cur(size - 6);
}

}  // namespace

void convert_ending(State& st, std::int16_t kind) {
  // "D_ENDBAR" -> "edbar": the third character, then the fifth to eighth.
  set_kind_prefix(st, kind_names[kind], {2, 4, 5, 6, 7});

  int number = 0;
  st.in_fp.seek_set(0);
  load_desc_block(st);
  scan_to_marker(st, Marker::Ending);

  const bool job = kind == kJobKind;
  if (!job) {
    read_sub_palettes(st);
    decode_frame_blocks(st);
    number = write_frames_of_block(st, number);
    pass_desc_block(st);
    scan_to_marker(st, Marker::Ending);
  }

  set_picture_number(st, number++);
  note_item(st, "screen palette", st.in_fp.tell(), 512);
  read_colours(st, 256);
  note_item(st, "raw pages", st.in_fp.tell(), 5 * kPageBytes);
  for (int p = 0; p < 5; ++p) read_exact(st, st.page[static_cast<std::size_t>(p)], kPageBytes);
  write_screen_pages(st, 320, 128);

  for (int i = 0; i < (job ? 1 : 4); ++i) {
    set_picture_number(st, number++);
    note_item(st, "palette", st.in_fp.tell(), 512);
    read_colours(st, 256);
    st.next_page = 0;
    decode_cells(st);
    write_page_columns(st, 320);
  }

  st.desc_block.clear();
  st.desc_block.shrink_to_fit();
}

}  // namespace cel
