// The inner loops of picture work: laying part rows onto the canvas and
// clearing pixels. There is one set of them per instruction-set level, and
// the widest the processor runs is chosen when a conversion starts; every
// set gives the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace cel {

// Lays row pixels k0 .. k1 - 1 of `rows` part rows onto the canvas. Row r's
// pixels come from src + r * src_step and land from dst + r * dst_step on
// (pixel k0 at the first byte). A source value 0 leaves the canvas pixel as
// it was, any other value v becomes v + shift (mod 256). How pixel k is
// found in its source row depends on the storage form:
//   plain8:     src[k]
//   mirrored8:  src[-k]            (src: the row's last pixel)
//   plain4:     src[k / 2], the low nibble for an even k, the high for an odd one
//   mirrored4:  src[-(k / 2)], the high nibble for an even k, the low for an odd one
//               (src: the row's last byte)
// 0 <= k0 <= k1; a kernel reads no source byte outside the pixels it lays.
using LayRows = void (*)(std::uint8_t* dst, std::ptrdiff_t dst_step, const std::uint8_t* src,
                         std::ptrdiff_t src_step, int rows, int k0, int k1, std::uint8_t shift);

struct PixelKernels {
  const char* name;  // the instruction-set level, for tests and benchmarks
  LayRows plain8;
  LayRows mirrored8;
  LayRows plain4;
  LayRows mirrored4;
  // Sets n bytes from dst on to 0.
  void (*clear)(std::uint8_t* dst, std::size_t n);
};

// The widest set this processor runs.
const PixelKernels& pixel_kernels();
// Every set this build holds that this processor runs, narrowest first
// (the portable one always); `count` is set to their number.
const PixelKernels* const* runnable_pixel_kernels(std::size_t& count);

}  // namespace cel
