// Writes the seed corpus of every fuzz target: one sample data file per
// family, behind the byte that picks the kind within the family.
#include <cstdio>
#include <filesystem>
#include <string>

#include "builder/layouts.hpp"
#include "samples/sample_files.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::puts("usage: make_fuzz_seeds FOLDER");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  const struct {
    const char* family;
    int kind;   // the sample's kind
    int first;  // first kind of the family
  } seeds[] = {{"portraits", 8, 0},     {"morning", 26, 26}, {"option", 27, 27},  {"command_menu", 28, 28},
               {"finale", 29, 29},      {"background", 40, 40}, {"ending", 54, 54}, {"ending", 65, 54}};
  for (const auto& s : seeds) {
    const auto folder = dir / s.family;
    std::filesystem::create_directories(folder);
    celb::Bytes file = {static_cast<std::uint8_t>(s.kind - s.first)};
    const celb::Bytes data = cels::sample_file(s.kind);
    file.insert(file.end(), data.begin(), data.end());
    celb::write_file(folder / ("seed-" + std::to_string(s.kind)), file);
  }
  return 0;
}
