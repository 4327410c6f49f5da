// Test support: PNG files read back with libpng, and the checks that a PNG
// holds a bitmap's picture.
#pragma once

#include <png.h>

#include <string>
#include <vector>

#include "support/harness.hpp"

namespace test {

struct Png {
  bool ok = false;
  int width = 0, height = 0;
  int colour_type = -1, bit_depth = 0;
  std::vector<png_color> palette;
  bool has_trns = false;
  std::vector<png_byte> trns;
  Bytes pixels;  // rows top-down: one byte per pixel (indexed) or four (RGBA)
  int channels() const { return colour_type == PNG_COLOR_TYPE_RGBA ? 4 : 1; }
  const png_byte* at(int x, int y) const {
    return pixels.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) *
                               static_cast<std::size_t>(channels());
  }
};

// The PNG at `path`, decoded (one byte per pixel for indexed pictures of
// any depth); fails the current test when libpng cannot read it.
Png read_png(const std::string& path);

// The PNG holds the bitmap's picture: same size, palette and index of every pixel.
void expect_same_picture(const Png& png, const Bmp& bmp, const std::string& what);

// Index 0 transparent and every other index opaque, or no transparency at all.
void expect_transparency(const Png& png, bool transparent, const std::string& what);

}  // namespace test
