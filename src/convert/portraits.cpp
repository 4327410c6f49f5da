// Portrait files: a chain of frame sets from offset 0, each set's frames cut
// from the pages of one cell block. The cell blocks lie one after another
// from the kind's cells offset, separated by filler groups (4 bytes whose
// first two are zero); the palette of every picture lies at the kind's
// palette offset. Each frame becomes a picture of at least 256 x 240 with the
// frame origin at (60, 16), numbered in one series over the whole file.
//
// Traps: the walk ends on a header whose next or end offset has 16 or more
// in its upper 16 bits (taken unsigned, so a header read past the end of the
// input ends it too), and a set whose end offset equals its check offset has
// no frames and uses no cell block. The part count is a 16-bit word, and the
// extent pass sizes the canvas from the width and height bytes while the
// drawing takes the whole words.
//
// Damaged input: a chain that comes back to a set it has visited, or a frame
// that would reach past its set's end offset, is a format error; a frame head
// or part records cut off by the end of the input is an end-of-file error.
// Both are found before the frame's picture is created.
#include <algorithm>
#include <cstdint>
#include <set>
#include <vector>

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

constexpr std::int16_t kOriginX = 60;
constexpr std::int16_t kOriginY = 16;
constexpr std::int64_t kSetHeaderBytes = 56;
constexpr std::int64_t kFrameHeadBytes = 12;
constexpr std::int64_t kPartBytes = 12;
// The widest canvas the 12-bit rounding gives.
constexpr int kWidestCanvas = 4088;

// An offset read with get_long ends the walk when its upper 16 bits, taken
// unsigned, are 16 or more: 0x100000 and up, and every value read past the end.
bool ends_walk(std::int32_t offset) {
  return (static_cast<std::uint32_t>(offset) >> 16) >= 16;
}

// Canvas size that holds the parts reaching to (right, bottom). Up to a right
// extent of 4088 the width is right rounded up to a multiple of 8 within 12
// bits; above that the 12-bit cut would wrap to a narrow width, so the width
// stays at the widest the rounding gives, 4088, and the pixels beyond it are
// passed over by the blitter. A damaged frame thus cannot ask for pictures
// eight times as wide as any the format makes.
void set_canvas(State& st, int right, int bottom) {
  int w = 256;
  if (right >= 256) w = right <= kWidestCanvas ? ((right + 7) & 0xFF8) : kWidestCanvas;
  st.canvas_w = static_cast<std::int16_t>(w);
  st.canvas_h = static_cast<std::int16_t>(bottom < 240 ? 240 : bottom);
}

// Converts the frame at `frame`, which lies before the set's end offset
// `end`; returns the offset just past it.
std::int64_t convert_frame(State& st, std::int64_t frame, std::int64_t end, int number,
                           std::vector<std::uint8_t>& records) {
  Input& in = st.in_fp;
  in.seek_set(frame);
  if (in.remaining() < kFrameHeadBytes) fail_eof(st);
  const std::uint16_t parts = get_word(st);
  in.seek_cur(kFrameHeadBytes - 2);
  const std::int64_t next = frame + kFrameHeadBytes + kPartBytes * parts;
  if (next > end) fail_format(st);  // the table would step over its end offset

  records.resize(static_cast<std::size_t>(kPartBytes * parts));
  read_exact(st, records.data(), records.size());

  // Extent pass: the width and height bytes alone, sums taken as 16-bit.
  int right = 0;
  int bottom = 0;
  for (std::size_t k = 0; k < parts; ++k) {
    const PartRecord p = part_record(records.data() + k * kPartBytes);
    const auto r = static_cast<std::int16_t>(p.x + p.width_byte + kOriginX);
    const auto b = static_cast<std::int16_t>(p.y + p.height_byte + kOriginY);
    right = std::max<int>(right, r);
    bottom = std::max<int>(bottom, b);
  }
  set_canvas(st, right, bottom);

  set_picture_number(st, number);
  create_picture(st);
  begin_bmp(st);
  note_origin(st, kOriginX, kOriginY);

  // Drawing pass: width, height and attribute as whole words.
  for (std::size_t k = 0; k < parts; ++k) {
    const PartRecord p = part_record(records.data() + k * kPartBytes);
    draw_part(st, st.out_fp, Part{.part_x = static_cast<std::int16_t>(p.x + kOriginX),
                                  .part_y = static_cast<std::int16_t>(p.y + kOriginY),
                                  .part_w = static_cast<std::int16_t>(p.width_word),
                                  .part_h = static_cast<std::int16_t>(p.height_word),
                                  .page_no = p.page_no,
                                  .src = source_offset(p.cell),
                                  .attr = p.attr});
  }
  close_picture(st);
  return next;
}

// Passes over the filler groups after a cell block and returns where the
// next block begins: the first group whose byte 0 or 1 is not zero, or the
// end of the input.
std::int64_t skip_filler(State& st) {
  Input& in = st.in_fp;
  const std::int64_t filler_at = in.tell();
  for (;;) {
    std::uint8_t g[4];
    if (in.read(g, 4) < 4) break;
    if (g[0] != 0 || g[1] != 0) {
      in.seek_cur(-4);
      break;
    }
  }
  if (in.tell() > filler_at) note_item(st, "filler groups", filler_at, in.tell() - filler_at);
  return in.tell();
}

}  // namespace

void convert_portraits(State& st, std::int16_t kind) {
  const PortraitOffsets& where = portrait_offsets[kind];
  Input& in = st.in_fp;

  in.seek_set(where.portrait_palette_offset);
  note_item(st, "palette", where.portrait_palette_offset, 512);
  read_colours(st, 256);

  // Characters 2 to 6 of the kind name, lowered.
  set_kind_prefix(st, kind_names[kind], {2, 3, 4, 5, 6});

  std::vector<std::uint8_t> records;
  std::set<std::int64_t> visited;
  std::int64_t set_at = 0;
  std::int64_t cells_at = where.portrait_cells_offset;
  int number = 0;
  for (;;) {
    // Every header is read the same way each time, so coming back to a set
    // would walk the same loop for ever.
    if (!visited.insert(set_at).second) fail_format(st);
    in.seek_set(set_at + 8);
    const std::int32_t next_set = get_long(st);
    const std::int32_t end = get_long(st);
    const std::int32_t check = get_long(st);
    if (ends_walk(next_set) || ends_walk(end)) {
      // The header that ends the chain, when the file holds it.
      if (set_at + 20 <= in.size()) note_item(st, "chain end", set_at, 20);
      return;
    }
    // The header and the frame table that runs up to the end offset.
    note_item(st, "frame set", set_at, std::max<std::int64_t>(kSetHeaderBytes, end - set_at));
    note_sequence(st, "frame set");

    if (end != check) {
      in.seek_set(cells_at);
      st.next_page = 0;
      decode_cells(st);
      cells_at = skip_filler(st);

      std::int64_t frame = set_at + kSetHeaderBytes;
      while (frame != end) frame = convert_frame(st, frame, end, number++, records);
    }
    set_at = next_set;
  }
}

}  // namespace cel
