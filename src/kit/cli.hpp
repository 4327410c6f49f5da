// The celkit command line: `celkit export [options] PATH...` and
// `celkit info [--json] FILE`, with --help and --version.
#pragma once

#include <ostream>

namespace kit {

struct Console {
  std::ostream& out;
  std::ostream& err;
  bool err_is_terminal = false;  // draw the progress bar
};

// Returns the exit code: 0 when every input succeeded, 1 when one failed,
// 2 for a command line that cannot be understood.
int celkit_main(int argc, const char* const* argv, const Console& console);

}  // namespace kit
