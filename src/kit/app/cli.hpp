// The celkit command line: `celkit export [OPTION]... PATH...`,
// `celkit info [OPTION]... FILE...`, `celkit import DIR --data FILE -o FILE`,
// `celkit compare A B` and `celkit help [COMMAND | kinds]`, with --help and
// --version.
#pragma once

#include <functional>
#include <ostream>

namespace kit {

struct Console {
  std::ostream& out;
  std::ostream& err;
  bool err_is_terminal = false;  // draw the progress bar
  bool terminal_escapes = true;  // the terminal takes escape codes (TERM is set and not "dumb")
  std::function<int()> columns = {};  // the terminal's width now (0: unknown)
};

// Returns the exit code: 0 when every input succeeded, 1 when one failed,
// 2 for a command line that cannot be understood.
class CleanupList;

// `cleanup`: where the export lists its temporaries for the signal watcher
// (null when nobody watches, as in tests that call this in their process).
int celkit_main(int argc, const char* const* argv, const Console& console, CleanupList* cleanup = nullptr);

}  // namespace kit
