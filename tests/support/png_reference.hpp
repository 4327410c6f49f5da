// libpng as the reference for celkit's own PNG writer and reader: what the
// project's files looked like when libpng wrote them, and what libpng reads
// from any bytes.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "kit/io/png_file.hpp"
#include "kit/io/png_read.hpp"

namespace test {

// The PNG file libpng writes for these rows (one byte per pixel when
// indexed, four when RGBA; top row first) with the settings celkit used
// with libpng: indexed rows unfiltered and packed to shape.bits, RGBA rows
// with libpng's adaptive filters.
std::vector<std::uint8_t> libpng_write(const kit::PngShape& shape, const std::vector<std::uint8_t>& rows);

// Any PNG form through libpng: rows in the file's own layout (packed
// samples, 16-bit ones high byte first), top row first; palette as red,
// green, blue triples; trns as tRNS holds it (empty: no tRNS); the filter
// left to libpng.
struct RawPng {
  int width = 0, height = 0;
  int colour_type = 0, bits = 8;
  bool interlaced = false;
  std::vector<std::uint8_t> rows;
  std::vector<std::uint8_t> palette;
  std::vector<std::uint8_t> trns;
};
std::vector<std::uint8_t> libpng_write_raw(const RawPng& png);

// What libpng reads: indexed pictures as indices and palette (alpha from
// tRNS), any other as 8-bit RGBA; the same limits as kit::read_png's
// defaults. ok false with libpng's message when it refuses the bytes.
struct LibpngRead {
  bool ok = false;
  std::string message;
  kit::PngImage image;
};
LibpngRead libpng_read(std::span<const std::uint8_t> bytes);

}  // namespace test
