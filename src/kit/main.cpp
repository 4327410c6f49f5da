// celkit: batch export of the .CVT data files to PNG or BMP pictures,
// manifests and sprite sheets.
#include <unistd.h>

#include <iostream>

#include "kit/cli.hpp"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  const kit::Console console{std::cout, std::cerr, ::isatty(2) == 1};
  const int code = kit::celkit_main(argc, argv, console);
  std::cout.flush();
  return code;
}

