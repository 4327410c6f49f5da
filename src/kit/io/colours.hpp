// The colours of a picture in the forms celkit meets them, and the named
// conversions between them:
//
//   ColourTable  a bitmap's colour table: 256 entries of blue, green, red, 0
//                (1024 bytes), as celdump writes it and the converter's
//                canvas holds it, at kColourTableAt of a picture file;
//   Palette      256 colours as red, green, blue (768 bytes), as PNG's PLTE
//                chunk, GIMP palettes and the gallery give them;
//   Rgb          one colour packed as 0xRRGGBB, for comparing colours.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kit {

inline constexpr int kColourCount = 256;
// Where a picture file's colour table begins: after the 14-byte file header
// and the 40-byte info header.
inline constexpr std::size_t kColourTableAt = 54;
inline constexpr std::size_t kColourTableBytes = 4 * kColourCount;

using ColourTable = std::array<std::uint8_t, kColourTableBytes>;
using Palette = std::array<std::uint8_t, 3 * kColourCount>;
using Rgb = std::uint32_t;

constexpr Rgb rgb_of(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  return (Rgb{red} << 16) | (Rgb{green} << 8) | blue;
}

// Entry i of a colour table (`table` holds kColourTableBytes bytes).
constexpr Rgb table_rgb(const std::uint8_t* table, int i) {
  const std::size_t k = 4 * static_cast<std::size_t>(i);
  return rgb_of(table[k + 2], table[k + 1], table[k]);
}
constexpr Rgb table_rgb(const ColourTable& table, int i) { return table_rgb(table.data(), i); }

// Entry i of a colour table as red, green, blue, alpha 255 at `rgba`.
constexpr void put_rgba(std::uint8_t* rgba, const std::uint8_t* table, int i) {
  const std::size_t k = 4 * static_cast<std::size_t>(i);
  rgba[0] = table[k + 2];
  rgba[1] = table[k + 1];
  rgba[2] = table[k];
  rgba[3] = 255;
}

// The colour table as a palette.
constexpr Palette palette_of_table(const std::uint8_t* table) {
  Palette colours{};
  for (int c = 0; c < kColourCount; ++c) {
    const std::size_t k = 4 * static_cast<std::size_t>(c);
    colours[3 * static_cast<std::size_t>(c)] = table[k + 2];
    colours[3 * static_cast<std::size_t>(c) + 1] = table[k + 1];
    colours[3 * static_cast<std::size_t>(c) + 2] = table[k];
  }
  return colours;
}

// The colour table starting at kColourTableAt of a picture file's head.
inline ColourTable table_of_head(const std::uint8_t* head) {
  ColourTable table{};
  for (std::size_t k = 0; k < kColourTableBytes; ++k) table[k] = head[kColourTableAt + k];
  return table;
}

}  // namespace kit
