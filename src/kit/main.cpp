// celkit: batch export of the .CVT data files to PNG or BMP pictures,
// manifests and sprite sheets.
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <iostream>

#include "kit/cli.hpp"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  const char* term = std::getenv("TERM");
  const bool escapes = term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0;
  // Asked at every redraw, so that the bar follows a resized window.
  auto columns = [] {
    struct winsize size {};
    return ::ioctl(2, TIOCGWINSZ, &size) == 0 ? static_cast<int>(size.ws_col) : 0;
  };
  const kit::Console console{std::cout, std::cerr, ::isatty(2) == 1, escapes, columns};
  const int code = kit::celkit_main(argc, argv, console);
  std::cout.flush();
  return code;
}
