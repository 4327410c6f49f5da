// The palette group loader: a palette group list from the input into the palette.
#pragma once

#include "picture/state.hpp"

namespace cel {

void load_palette_groups(State& st);

}  // namespace cel
