/*
 * Copies windows of an Image into 16384-byte pages. page8 does this for one window at a byte per
 * pixel; column_pages and screen_pages call it window by window and append the results in the
 * order the pages are numbered. page4 packs two pixels into each byte instead.
 */
#include "builder/images.hpp"

#include <utility>

#include "builder/layouts.hpp"

namespace celb {

Bytes page8(const Image& img, int x0, int y0) {
  Bytes page(16384);
  for (int y = 0; y < 128; ++y)
    for (int x = 0; x < 128; ++x)
      page[static_cast<std::size_t>(y) * 128 + x] = static_cast<std::uint8_t>(img.get(x0 + x, y0 + y));
  return page;
}

Bytes page4(const Image& even, const Image& odd) {
  Bytes out(16384);
  const Image* halves[2] = {&even, &odd};
  for (int half = 0; half < 2; ++half)
    for (int y = 0; y < 128; ++y)
      for (int x = 0; x < 128; x += 2) {
        const int lo = halves[half]->get(x, y) & 15, hi = halves[half]->get(x + 1, y) & 15;
        // Pixels 2 and 3 of row 1 in the odd page share byte 8192 + 64 + 1 = 8257.
        out[static_cast<std::size_t>(half) * 8192 + static_cast<std::size_t>(y) * 64 + x / 2] =
            static_cast<std::uint8_t>(lo | (hi << 4));
      }
  return out;
}

Bytes column_pages(const Image& img) {
  Bytes out;
  for (int band = 0; band < 3; ++band)
    for (int half = 0; half < 2; ++half) put_bytes(out, page8(img, 128 * band, 128 * half));
  return out;
}

Bytes screen_pages(const Image& img, int half) {
  Bytes out;
  for (auto [x, y] : {std::pair{0, 0}, std::pair{128, 0}, std::pair{0, half}, std::pair{128, half}})
    put_bytes(out, page8(img, x, y));
  // Page 4: the right band's upper half in its left columns, its lower half beside it.
  Bytes p4(16384);
  // half must not exceed 128, or the writes leave the page; with 120, the last 8 rows stay 0.
  for (int y = 0; y < half; ++y)
    for (int x = 0; x < 64; ++x) {
      p4[static_cast<std::size_t>(y) * 128 + x] = static_cast<std::uint8_t>(img.get(256 + x, y));
      p4[static_cast<std::size_t>(y) * 128 + 64 + x] = static_cast<std::uint8_t>(img.get(256 + x, half + y));
    }
  put_bytes(out, p4);
  return out;
}

}  // namespace celb
