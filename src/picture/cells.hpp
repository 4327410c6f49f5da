// The cell stream decoder: one cell block from the input into the pages
// from next_page on.
#pragma once

#include "picture/state.hpp"

namespace cel {

void decode_cells(State& st);

}  // namespace cel
