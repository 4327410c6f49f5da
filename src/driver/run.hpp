// One whole run of celdump: argument, lookup, input, page table, converter.
#pragma once

#include <cstdint>

#include "picture/state.hpp"

namespace cel {

// Calls the converter of the kind's family.
void dispatch(State& st, std::int16_t kind);
// The command line program on the run's one State; returns the exit code.
int celdump_main(State& st, int argc, char** argv);

}  // namespace cel
