// The part blitter: one rectangle of a texture page onto the canvas.
#pragma once

#include <cstdint>

#include "picture/state.hpp"

namespace cel {

// One part, as the blitter takes it: where it lands on the canvas and its
// size (signed, as the records hold them), its logical page, the source
// offset of its top-left pixel in that page and its attribute (sub-palette
// in the low byte, 0x100 mirrors the rows, 0x200 the columns).
struct Part {
  std::int16_t part_x = 0;
  std::int16_t part_y = 0;
  std::int16_t part_w = 0;
  std::int16_t part_h = 0;
  std::int16_t page_no = 0;
  std::uint16_t src = 0;
  std::uint16_t attr = 0;
};

// Draws the part onto the canvas, clipped to the canvas's own size; the
// pages and their depth (packed4) come from the State. A page number that
// names no page is refused before anything is drawn.
void draw_part(State& st, Canvas& canvas, const Part& part);
// Source offset of a source cell byte: (c >> 4) * 1024 + (c & 15) * 8.
inline std::uint16_t source_offset(std::uint8_t cell) {
  return static_cast<std::uint16_t>((cell >> 4) * 1024 + (cell & 15) * 8);
}

}  // namespace cel
