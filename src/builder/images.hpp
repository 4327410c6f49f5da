// Pictures cut into texture pages the way the data files store them: an
// 8-bit page from a 128 x 128 window of an image, two 4-bit logical pages in
// one page buffer, the six pages of a picture shown in column bands and the
// five pages of a picture shown as screen pages.
#pragma once

#include <cstdint>
#include <vector>

#include "builder/layouts.hpp"

namespace celb {

// A picture of one byte per pixel; pixels outside it read as 0 and writes
// there are dropped.
struct Image {
  int w, h;
  std::vector<std::uint8_t> px;
  Image(int width, int height) : w(width), h(height), px(static_cast<std::size_t>(width) * height, 0) {}
  void set(int x, int y, int v) {
    if (x >= 0 && y >= 0 && x < w && y < h) px[static_cast<std::size_t>(y) * w + x] = static_cast<std::uint8_t>(v);
  }
  int get(int x, int y) const {
    return (x >= 0 && y >= 0 && x < w && y < h) ? px[static_cast<std::size_t>(y) * w + x] : 0;
  }
};

// The 8-bit page of the image's 128 x 128 window at (x0, y0).
Bytes page8(const Image& img, int x0, int y0);
// Two 4-bit logical pages (pixel values taken mod 16) in one 16384-byte
// buffer: `even` in its first half, `odd` in its second, low nibble = left pixel.
Bytes page4(const Image& even, const Image& odd);
// Pages 0 to 5 of a W x 256 picture shown in column bands (pages 0/1, 2/3, 4/5).
Bytes column_pages(const Image& img);
// Pages 0 to 4 of a 320 x 2H picture shown as screen pages.
Bytes screen_pages(const Image& img, int half);

}  // namespace celb
