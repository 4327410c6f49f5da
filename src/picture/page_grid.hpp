// The page-grid writers: full-screen pictures put together from 8-bit pages.
#pragma once

#include <cstdint>

#include "picture/state.hpp"

namespace cel {

void write_page_columns(State& st, std::int16_t width);
void write_screen_pages(State& st, std::int16_t width, std::int16_t half_height);

}  // namespace cel
