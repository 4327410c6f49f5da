// celkit: batch export of the .CVT data files to PNG or BMP pictures,
// manifests and sprite sheets.
#include <iostream>
#include <new>

#include "kit/app/cli.hpp"
#include "kit/io/files.hpp"
#include "kit/app/signals.hpp"
#include "platform/process.hpp"

int main(int argc, char** argv) {
  platform::prepare_process();
  platform::Arguments args(argc, argv);
  kit::CleanupList cleanup;
  const kit::SignalWatcher watcher(cleanup);
  std::ios::sync_with_stdio(false);
  // The width is asked at every redraw, so that the bar follows a resized window.
  const kit::Console console{std::cout, std::cerr, platform::error_stream_is_terminal(),
                             platform::terminal_takes_escapes(), &platform::terminal_columns};
  int code = 1;
  try {
    code = kit::celkit_main(args.count(), args.values(), console, &cleanup);
  } catch (const std::bad_alloc&) {
    std::cerr << "celkit: insufficient memory.\n";
    return 1;
  }
  // Output that did not reach its file (a full disk, a closed pipe) is a
  // failure like any other.
  std::cout.flush();
  if (!std::cout && code == 0) {
    std::cerr << "celkit: cannot write the standard output\n";
    return 1;
  }
  return code;
}
