// Makes one synthetic sample data file for each of the 66 kind names, in the
// folder given as the only argument.
#include <cstdio>
#include <filesystem>
#include <string>

#include "builder/layouts.hpp"
#include "format/kinds.hpp"
#include "samples/sample_files.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::puts("usage: make_samples FOLDER");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir);
  for (int kind = 0; kind < cel::kKindCount; ++kind) {
    celb::write_file(dir / (std::string(cel::kind_names[kind]) + ".CVT"), cels::sample_file(kind));
  }
  std::printf("%d sample files written in %s\n", cel::kKindCount, dir.string().c_str());
  return 0;
}
