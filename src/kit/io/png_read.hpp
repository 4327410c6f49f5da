// Reading a PNG picture back: an edited export, as an image editor saved it.
//
// An indexed PNG keeps its indices (any bit depth is widened to one byte per
// pixel) and its palette with the alpha of each entry from tRNS. Any other
// PNG (grey, RGB, with or without alpha, 8 or 16 bits) becomes 8-bit RGBA.
// Sizes are bounded before any pixel memory is taken: a PNG read for a
// picture of known size is refused from its header when its size is
// another, and no chunk is held that is larger than the file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "kit/io/error.hpp"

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

// The picture a PNG is read for: its width and height, or 0 x 0 for any
// size up to kMaxPngPixels.
struct PngExpect {
  int width = 0;
  int height = 0;
};

// The most bytes a PNG of a picture of width x height can need: 16 a pixel
// (16-bit RGBA stored without compression takes 8) and 1 MiB for the
// chunks an editor adds (colour profile, text, thumbnails).
std::uint64_t png_bytes_limit(int width, int height);

// A PNG whose size is not the one expected, found from its header.
class PngSizeError : public Error {
 public:
  PngSizeError(int width, int height)
      : Error("the picture is " + std::to_string(width) + " x " + std::to_string(height)), width_(width), height_(height) {}
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  int width_, height_;
};

// Throws kit::Error with the reader's reason when the bytes are not a PNG
// that can be read whole, PngSizeError when it is not the expected size.
PngImage read_png(std::span<const std::uint8_t> bytes, const PngExpect& expect = {});
// The file at `path`, read whole but no larger than png_bytes_limit allows.
PngImage read_png_file(const std::string& path, const PngExpect& expect = {});

}  // namespace kit
