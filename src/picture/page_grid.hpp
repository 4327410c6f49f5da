// The page-grid writers: full-screen pictures put together from 8-bit pages.
#pragma once

#include <cstdint>

#include "picture/state.hpp"

namespace cel {

// Each writer sets canvas_w and canvas_h from its own arguments (page
// columns: width x 256; screen pages: width x 2 * half_height) and refuses
// sizes outside its layout's limits before any file is made.
void write_page_columns(State& st, std::int16_t width);
void write_screen_pages(State& st, std::int16_t width, std::int16_t half_height);

}  // namespace cel
