// Reading a PNG picture back: an edited export, as an image editor saved it.
//
// An indexed PNG keeps its indices (any bit depth is widened to one byte per
// pixel) and its palette with the alpha of each entry from tRNS. Any other
// PNG (grey, RGB, with or without alpha, 1 to 16 bits, interlaced or not)
// becomes 8-bit RGBA: 16-bit samples keep their high byte, grey is spread
// over red, green and blue, and the colour tRNS names is made transparent.
//
// The reader is celkit's own, on zlib's inflate (there is no libpng for
// every platform celkit is built for); the tests hold it to what libpng
// reads from the same bytes. It is strict: a broken CRC, a chunk out of its
// place or data past the pixels is refused. Reads are bounded: the picture's
// size is checked against the limits (and the caller's expectation) before
// any pixel memory is taken, no chunk is stored beyond the palette and its
// transparency, and the pixel data is inflated a row at a time, so memory
// is the picture's own plus two rows.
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
  // Not indexed: transparency from a tRNS colour (every pixel of that colour
  // has alpha 0, its red, green and blue kept).
  bool colour_key = false;
};

// Largest picture read: more pixels than any converter can make.
inline constexpr std::size_t kMaxPngPixels = std::size_t{1} << 26;

// The picture a PNG is read for, and what the read may take. width x
// height: the size it must have (0 x 0 for any size within the limits),
// checked from the header before any pixel is decoded.
struct PngExpect {
  int width = 0;
  int height = 0;
  int max_width = 32768;
  int max_height = 32768;
  std::size_t max_pixels = kMaxPngPixels;
  // Largest chunk other than the pixel data (IDAT), which is bounded by the
  // picture's size instead. No chunk is ever stored: this bounds the time
  // spent passing over one.
  std::size_t max_chunk = 8000000;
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

// Throws kit::Error with the reason when the bytes are not a PNG that can
// be read whole within the limits, PngSizeError when it is not the
// expected size.
PngImage read_png(std::span<const std::uint8_t> bytes, const PngExpect& expect = {});
// The file at `path`, read whole but no larger than png_bytes_limit allows.
PngImage read_png_file(const std::string& path, const PngExpect& expect = {});
// The same read, the bytes decoded by `decode`; its errors name the file.
PngImage read_picture_with(const std::string& path, const PngExpect& expect,
                           PngImage (*decode)(const std::vector<std::uint8_t>& bytes, const PngExpect& expect));

}  // namespace kit
