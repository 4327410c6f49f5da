// Fuzz target: any bytes as an edited picture handed to celkit import. The
// reader must refuse what it cannot read with an error, and never read or
// write outside its buffers or take memory beyond its picture limit.
#include <cstddef>
#include <cstdint>
#include <span>

#include "kit/io/error.hpp"
#include "kit/io/png_read.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    const kit::PngImage img = kit::read_png(std::span<const std::uint8_t>(data, size));
    // Every index names a palette entry (the reader checks it).
    for (std::uint8_t i : img.indices) {
      if (i >= img.palette.size()) __builtin_trap();
    }
  } catch (const kit::Error&) {
  }
  return 0;
}
