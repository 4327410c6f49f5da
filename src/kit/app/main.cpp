// celkit: batch export of the .CVT data files to PNG or BMP pictures,
// manifests and sprite sheets.
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>

#include "driver/process.hpp"
#include "kit/app/cli.hpp"
#include "kit/io/files.hpp"
#include "kit/app/signals.hpp"

int main(int argc, char** argv) {
  cel::prepare_process();
  kit::CleanupList cleanup;
  const kit::SignalWatcher watcher(cleanup);
  std::ios::sync_with_stdio(false);
  const char* term = std::getenv("TERM");
  const bool escapes = term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0;
  // Asked at every redraw, so that the bar follows a resized window.
  auto columns = [] {
    struct winsize size {};
    return ::ioctl(2, TIOCGWINSZ, &size) == 0 ? static_cast<int>(size.ws_col) : 0;
  };
  const kit::Console console{std::cout, std::cerr, ::isatty(2) == 1, escapes, columns};
  int code = 1;
  try {
    code = kit::celkit_main(argc, argv, console, &cleanup);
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
