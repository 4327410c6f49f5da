// Reading a PNG picture back: an edited export, as an image editor saved it.
//
// An indexed PNG keeps its indices (any bit depth is widened to one byte per
// pixel) and its palette with the alpha of each entry from tRNS. Any other
// PNG (grey, RGB, with or without alpha, 8 or 16 bits) becomes 8-bit RGBA.
// Sizes are bounded before any pixel memory is taken.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kit {

struct PngImage {
  int width = 0;
  int height = 0;
  bool indexed = false;
  // Indexed: one palette index per pixel, rows top first.
  std::vector<std::uint8_t> indices;
  // Indexed: the PLTE entries as red, green, blue, alpha (alpha from tRNS, 255 without).
  std::vector<std::array<std::uint8_t, 4>> palette;
  // Not indexed: red, green, blue, alpha per pixel, rows top first.
  std::vector<std::uint8_t> rgba;
};

// Largest picture read: more pixels than any converter can make.
inline constexpr std::size_t kMaxPngPixels = std::size_t{1} << 26;

// Throws kit::Error with libpng's reason when the bytes are not a PNG that
// can be read whole.
PngImage read_png(std::span<const std::uint8_t> bytes);
PngImage read_png_file(const std::string& path);

}  // namespace kit
