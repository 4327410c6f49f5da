// Writes the seed corpus of every fuzz target: one sample data file per
// family, behind the byte that picks the kind within the family, and for the
// PNG reader an indexed picture with a transparent colour and an RGBA one.
#include <cstdio>
#include <filesystem>
#include <string>

#include "builder/layouts.hpp"
#include "format/kinds.hpp"
#include "kit/io/files.hpp"
#include "kit/io/png_file.hpp"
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
  const kit::Folder png_dir = kit::Folder::open((dir / "png").string());
  std::uint8_t table[1024] = {};
  for (int i = 0; i < 256; ++i) table[4 * i] = table[4 * i + 1] = table[4 * i + 2] = static_cast<std::uint8_t>(i);
  for (const bool rgba : {false, true}) {
    const int w = 24, h = 10;
    kit::AtomicFile file(png_dir, rgba ? "seed-rgba.png" : "seed-indexed.png", nullptr);
    kit::PngFile png(file, kit::PngShape{w, h, rgba, rgba ? nullptr : table, !rgba});
    std::uint8_t row[4 * w];
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < (rgba ? 4 * w : w); ++x) row[x] = static_cast<std::uint8_t>(x * 11 + y * 7);
      png.write_row(row);
    }
    png.finish();
    file.commit();
  }
  return 0;
}
