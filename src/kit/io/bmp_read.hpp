// Reading an uncompressed BMP into the picture type PNGs are read into: the
// 8-bit BMPs `celkit export --format bmp` writes, and those editors save (any
// palette length, either row order), as indexed pictures with every entry
// opaque; 24- and 32-bit ones as RGB. And a picture file of either format,
// told by its first bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kit/io/png_read.hpp"

namespace kit {

// Throws PngSizeError for a size other than `expect`'s (when it gives one),
// kit::Error for anything else it cannot take.
PngImage read_bmp(const std::vector<std::uint8_t>& bytes, const PngExpect& expect);

// The PNG or BMP file at `path`, read whole but no larger than
// png_bytes_limit allows.
PngImage read_picture_file(const std::string& path, const PngExpect& expect = {});

}  // namespace kit
