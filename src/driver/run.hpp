// One whole run of celdump: argument, lookup, input, page table, converter.
#pragma once

#include "picture/state.hpp"

namespace cel {

// The command line program on the run's one State; returns the exit code.
int celdump_main(State& st, int argc, char** argv);

}  // namespace cel
