// Writes the seed corpus of every fuzz target: one sample data file per
// family, behind the byte that picks the kind within the family, and for the
// PNG reader an indexed picture with a transparent colour and an RGBA one as
// celkit writes them, and the other PNG forms (grey, grey with alpha, RGB
// with a transparent colour, 16 bits, packed indices, interlaced) as libpng
// writes them.
#include <cstdio>
#include <filesystem>
#include <string>

#include "builder/layouts.hpp"
#include "format/kinds.hpp"
#include "kit/io/files.hpp"
#include "kit/io/png_file.hpp"
#include "samples/sample_files.hpp"
#include "support/png_reference.hpp"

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
  struct Form {
    const char* name;
    int colour, bits;
    bool interlaced;
    std::vector<std::uint8_t> trns;
  };
  const Form forms[] = {{"grey1", 0, 1, false, {0, 1}},       {"grey4-interlaced", 0, 4, true, {}},
                        {"grey16", 0, 16, false, {1, 2}},     {"grey-alpha", 4, 8, false, {}},
                        {"rgb-key", 2, 8, false, {0, 9, 0, 18, 0, 27}}, {"rgba16-interlaced", 6, 16, true, {}},
                        {"indexed2-interlaced", 3, 2, true, {0, 200}}};
  for (const Form& f : forms) {
    test::RawPng raw;
    raw.width = 13;
    raw.height = 7;
    raw.colour_type = f.colour;
    raw.bits = f.bits;
    raw.interlaced = f.interlaced;
    const int channels = f.colour == 2 ? 3 : f.colour == 4 ? 2 : f.colour == 6 ? 4 : 1;
    const std::size_t stride = (static_cast<std::size_t>(raw.width * channels * f.bits) + 7) / 8;
    raw.rows.resize(stride * static_cast<std::size_t>(raw.height));
    for (std::size_t i = 0; i < raw.rows.size(); ++i) raw.rows[i] = static_cast<std::uint8_t>(i * 9 % 251);
    if (f.colour == 3) {
      for (std::size_t i = 0; i < raw.rows.size(); ++i) raw.rows[i] = static_cast<std::uint8_t>(raw.rows[i] & 0x55);
      raw.palette = {0, 0, 0, 90, 90, 90, 180, 180, 180, 255, 255, 255};
    }
    raw.trns = f.trns;
    celb::write_file(dir / "png" / (std::string("seed-") + f.name + ".png"), test::libpng_write_raw(raw));
  }
  return 0;
}
