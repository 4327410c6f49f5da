// Writes the seed corpus of every fuzz target: one sample data file per
// family, behind the byte that picks the kind within the family.
#include <cstdio>
#include <filesystem>
#include <string>

#include "builder/layouts.hpp"
#include "format/kinds.hpp"
#include "samples/sample_files.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::puts("usage: make_fuzz_seeds FOLDER");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  for (const char* name : cels::kLayoutSamples) {
    const int kind = cel::find_kind(name);
    const cel::FamilyEntry& family = cel::family_entry(cel::family_of(kind));
    const auto folder = dir / family.short_name;
    std::filesystem::create_directories(folder);
    celb::Bytes file = {static_cast<std::uint8_t>(kind - family.first_kind)};
    const celb::Bytes data = cels::sample_file(kind);
    file.insert(file.end(), data.begin(), data.end());
    celb::write_file(folder / ("seed-" + std::to_string(kind)), file);
  }
  return 0;
}
