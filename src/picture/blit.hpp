// The part blitter: one rectangle of a texture page onto the canvas.
#pragma once

#include <cstdint>

#include "picture/state.hpp"

namespace cel {

void draw_part(State& st, std::int16_t page_no, std::uint16_t src, std::uint16_t attr);
// Source offset of a source cell byte: (c >> 4) * 1024 + (c & 15) * 8.
inline std::uint16_t source_offset(std::uint8_t cell) {
  return static_cast<std::uint16_t>((cell >> 4) * 1024 + (cell & 15) * 8);
}

}  // namespace cel
