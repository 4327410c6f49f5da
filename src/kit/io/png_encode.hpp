// PNG files made whole in memory from an indexed picture held whole, for
// pictures that fit the canvas window: the rows go straight from the canvas
// into one buffer, the deflate backend compresses it in one call
// (deflate.hpp: libdeflate, which needs the whole input at once and is about
// twice as fast as zlib for the same size here, or zlib where there is no
// libdeflate), and the file leaves in one write. Pictures cut into bands are
// streamed by PngFile instead.
//
// Two forms, both decoding to the same indices:
//   - full: 8-bit indexed, the 256-entry palette of the colour table;
//   - compact: the palette cut after the highest index used, and 1, 2 or 4
//     bits per pixel when every index fits and that makes the smaller file
//     (else 8 bits).
// Either way, with transparent0, index 0 is made fully transparent by a
// one-entry tRNS chunk. Rows carry no filter (filters do not pay on this
// palette data; png_filter.hpp makes the filter byte).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kit/io/deflate.hpp"

namespace kit {

// The form of an indexed PNG: palette entries and bits per pixel.
struct PngForm {
  int entries = 256;
  int bits = 8;
};

// The smallest form for pixels whose highest index is `highest`.
PngForm compact_form(std::uint8_t highest);
// The highest index among n pixels (0 for none).
std::uint8_t highest_index(const std::uint8_t* pixels, std::size_t n);

struct IndexedPicture {
  int width = 0;   // at least 1
  int height = 0;  // at least 1
  // width * height indices, rows bottom row first (as a bitmap keeps them).
  const std::uint8_t* bottom_up = nullptr;
  const std::uint8_t* colour_table = nullptr;  // 256 entries of blue, green, red, 0
  bool transparent0 = false;
};

class PngEncoder {
 public:
  // Compression level of the deflate backend, 1 (fastest) to 12 (smallest).
  explicit PngEncoder(int level);
  PngEncoder(const PngEncoder&) = delete;
  PngEncoder& operator=(const PngEncoder&) = delete;

  // The whole PNG file of the picture, valid until the next call.
  // Throws std::bad_alloc when memory runs out.
  const std::vector<std::uint8_t>& encode(const IndexedPicture& picture, bool compact);

 private:
  void encode_form(const IndexedPicture& picture, const PngForm& form, std::vector<std::uint8_t>& file);

  WholeDeflater deflater_;
  std::vector<std::uint8_t> raw_;    // filter byte and packed indices of every row
  std::vector<std::uint8_t> file_;   // the PNG file
  std::vector<std::uint8_t> other_;  // another form of it, to keep the smaller
};

}  // namespace kit
