// The morning-screen file: a descriptor block at offset 0 with a frame list,
// the palette right after the block (at its size word S), and four 4-bit
// texture pages stored raw from offset 9916 (two page buffers of 16384
// bytes). Every frame becomes a 64 x 48 picture with the frame origin at
// (24, 24).
//
// Traps: the palette starts at S, so its first four bytes are also the last
// four of the descriptor block. The list ends at an entry whose offset, taken
// as signed, is below 16 (0x8000 and up end it too); a part's width and
// height are bytes 6 and 8 alone, its attribute the whole word (so parts can
// be mirrored), and the pages are always read as 4-bit pages.
//
// Damaged input: a file too short for its pages ends with an end-of-file
// error before any picture; a list entry or frame record outside the block is
// a format error, found before the frame's picture is created.
#include <cstdint>

#include "convert/convert.hpp"
#include "format/kinds.hpp"
#include "picture/blit.hpp"
#include "picture/bmp.hpp"
#include "picture/byte_order.hpp"
#include "picture/frames.hpp"
#include "picture/naming.hpp"

namespace cel {

namespace {

constexpr std::int64_t kPagesAt = 9916;
constexpr std::int16_t kOriginX = 24;
constexpr std::int16_t kOriginY = 24;

}  // namespace

void convert_morning(State& st, std::int16_t kind) {
  // The first five characters of the kind name, capitals lowered.
  set_kind_prefix(st, kind_names[kind], {0, 1, 2, 3, 4});

  Input& in = st.in_fp;
  in.seek_set(0);
  load_desc_block(st);

  in.seek_cur(-4);
  note_item(st, "palette", in.tell(), 512);
  read_colours(st, 256);

  in.seek_set(kPagesAt);
  note_item(st, "raw pages", kPagesAt, 2 * kPageBytes);
  read_exact(st, st.page[0], kPageBytes);
  read_exact(st, st.page[1], kPageBytes);

  walk_signed_frame_list(st, 0, [&st](std::uint16_t frame, int number) {
    unsigned parts = 0;
    const std::uint8_t* rec = frame_records(st, frame, parts);

    set_picture_number(st, number);
    st.canvas_w = 64;
    st.canvas_h = 48;
    create_picture(st);
    begin_bmp(st);
    note_origin(st, kOriginX, kOriginY);
    for (unsigned k = 0; k < parts; ++k, rec += kPartRecordBytes) {
      const PartRecord p = part_record(rec);
      st.packed4 = 1;
      draw_part(st, st.out_fp, Part{.part_x = static_cast<std::int16_t>(p.x + kOriginX),
                                    .part_y = static_cast<std::int16_t>(p.y + kOriginY),
                                    .part_w = p.width_byte,
                                    .part_h = p.height_byte,
                                    .page_no = p.page_no,
                                    .src = source_offset(p.cell),
                                    .attr = p.attr});
    }
    close_picture(st);
  });

  st.desc_block.clear();
  st.desc_block.shrink_to_fit();
}

}  // namespace cel
