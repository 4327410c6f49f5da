// Descriptor blocks and frame lists.
//
// A descriptor block in the input is 8 leading bytes, a size word S and
// S - 6 bytes of content; it is S + 4 bytes long and is held in desc_block
// with its bytes at their own offsets (bytes 0..9 carry nothing from the file
// and read as 0). The word at offset 12 is the offset of a frame list: 4-byte
// entries whose first word is the offset of a frame record (a part count
// byte, 11 bytes, then 12-byte part records), ended by an entry that fails
// the writer's end test. Every offset is checked against the block: one that
// points outside it is a format error, never a read outside the block.
//
// A marker group is a 4-byte group with bytes 0 and 1 zero and bytes 2 and 3
// non-zero (or, for the ending files, byte 3 alone non-zero); the scan to it
// passes over the groups in front of an item and leaves the input on it.
#include "picture/frames.hpp"

#include <cstring>

#include "picture/blit.hpp"
#include "picture/bmp.hpp"
#include "picture/byte_order.hpp"
#include "picture/fault.hpp"
#include "picture/naming.hpp"

namespace cel {

void load_desc_block(State& st) {
  const std::int64_t block_at = st.in_fp.tell();
  need_bytes(st, 10, "descriptor block head", block_at, 10);
  st.in_fp.seek_cur(8);
  const std::uint16_t size = get_word(st);
  note_item(st, "descriptor block", block_at, static_cast<std::int64_t>(size) + 4);
  // The content must reach the frame-list word at offset 12, and the whole
  // block (size + 4 bytes) must fit a 16-bit length.
  if (size < 10 || size > 65531) fail_format(st);
  st.desc_block.assign(static_cast<std::size_t>(size) + 4, 0);
  read_exact(st, st.desc_block.data() + 10, static_cast<std::size_t>(size) - 6);
}

std::uint16_t desc_word(const State& st, std::uint32_t offset) {
  if (static_cast<std::uint64_t>(offset) + 2 > st.desc_block.size()) fail_format(st);
  return static_cast<std::uint16_t>(st.desc_block[offset] | (st.desc_block[offset + 1] << 8));
}

std::uint8_t desc_byte(const State& st, std::uint32_t offset) {
  if (offset >= st.desc_block.size()) fail_format(st);
  return st.desc_block[offset];
}

void scan_to_marker(State& st, Marker marker, ScanInto into, std::uint8_t* dst, std::size_t capacity) {
  std::size_t stored = 0;
  const std::int64_t scan_at = st.in_fp.tell();
  for (;;) {
    std::uint8_t g[4];
    need_bytes(st, 4, "groups scanned for a marker", scan_at, st.in_fp.tell() + 4 - scan_at);
    read_exact(st, g, 4);
    if (into == ScanInto::SameFour) {
      std::memcpy(dst, g, 4);
    } else if (into == ScanInto::Sequence && stored + 4 <= capacity) {
      std::memcpy(dst + stored, g, 4);
      stored += 4;
    }
    const bool byte2_ok = marker == Marker::Ending || g[2] != 0;
    if (g[0] == 0 && g[1] == 0 && byte2_ok && g[3] != 0) {
      st.in_fp.seek_cur(-4);
      const std::int64_t passed = st.in_fp.tell() - scan_at;
      if (passed > 0) note_item(st, "groups before marker", scan_at, passed);
      return;
    }
  }
}

PartRecord part_record(const std::uint8_t* rec) {
  auto word = [rec](int at) { return static_cast<std::uint16_t>(rec[at] | (rec[at + 1] << 8)); };
  return PartRecord{static_cast<std::int16_t>(word(0)), static_cast<std::int16_t>(word(2)),
                    rec[4], rec[5], rec[6], rec[8], word(6), word(8), word(10)};
}

const std::uint8_t* frame_records(const State& st, std::uint32_t frame, unsigned& count) {
  count = desc_byte(st, frame);
  if (frame + 12u + kPartRecordBytes * count > st.desc_block.size()) fail_format(st);
  return st.desc_block.data() + frame + 12;
}

int walk_signed_frame_list(State& st, int first_number,
                           const std::function<void(std::uint16_t frame, int number)>& frame) {
  // The entry position is kept in 32 bits: a 16-bit one would wrap and walk
  // the block again for ever; desc_word ends the walk at the block's end.
  std::uint32_t entry = desc_word(st, 12);
  int number = first_number;
  note_sequence(st, "frame list");
  for (;;) {
    const std::uint16_t f = desc_word(st, entry);
    entry += 4;
    if (static_cast<std::int16_t>(f) < 16) return number;
    frame(f, number++);
  }
}

namespace {

struct FrameListRules {
  bool fixed;  // the 96 x 64 writer: list ends at 0, byte attribute, 4-bit pages
  std::int16_t origin_x;
  std::int16_t origin_y;
};

int walk_frame_list(State& st, int number, std::uint16_t list_pos, const FrameListRules& rules) {
  std::uint32_t entry = list_pos;
  note_sequence(st, "frame list");
  for (;;) {
    const std::uint16_t f = desc_word(st, entry);
    entry += 4;
    if (rules.fixed ? f == 0 : f < 18) return number;
    // The frame's records must lie in the block before its picture is made.
    unsigned parts = 0;
    const std::uint8_t* rec = frame_records(st, f, parts);
    if (rules.fixed) {
      st.canvas_w = 96;
      st.canvas_h = 64;
    }
    set_picture_number(st, number);
    create_picture(st);
    begin_bmp(st);
    note_origin(st, rules.origin_x, rules.origin_y);
    for (unsigned k = 0; k < parts; ++k, rec += kPartRecordBytes) {
      const PartRecord p = part_record(rec);
      if (rules.fixed) st.packed4 = 1;
      draw_part(st, st.out_fp, Part{.part_x = static_cast<std::int16_t>(p.x + rules.origin_x),
                                    .part_y = static_cast<std::int16_t>(p.y + rules.origin_y),
                                    .part_w = p.width_byte,
                                    .part_h = p.height_byte,
                                    .page_no = p.page_no,
                                    .src = source_offset(p.cell),
                                    .attr = static_cast<std::uint16_t>(rules.fixed ? p.sub_palette() : p.attr)});
    }
    close_picture(st);
    ++number;
  }
}

}  // namespace

void write_frames_fixed(State& st, std::int16_t first_number, std::uint16_t list_pos) {
  walk_frame_list(st, first_number, list_pos, FrameListRules{true, 48, 24});
}

std::int16_t write_frames(State& st, std::int16_t first_number, std::uint16_t list_pos,
                          std::int16_t x_off, std::int16_t y_off) {
  return static_cast<std::int16_t>(
      walk_frame_list(st, first_number, list_pos, FrameListRules{false, x_off, y_off}));
}

}  // namespace cel
