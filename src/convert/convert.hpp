// The seven family converters. Each is called with the kind index and reads
// the open input of the State in the order of its family's file layout.
#pragma once

#include <cstdint>

#include "picture/state.hpp"

namespace cel {

void convert_portraits(State& st, std::int16_t kind);
void convert_morning(State& st, std::int16_t kind);
void convert_option(State& st, std::int16_t kind);
void convert_command_menu(State& st, std::int16_t kind);
void convert_finale(State& st, std::int16_t kind);
void convert_background(State& st, std::int16_t kind);
void convert_ending(State& st, std::int16_t kind);

}  // namespace cel
