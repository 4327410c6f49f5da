/*
 * Decodes a BMP held in memory, and picks between the BMP and PNG decoders for a file. Header
 * fields are checked in stages: signature and header length, picture size, pixel format, then the
 * extent of the pixel data. Only after that is the picture allocated and filled, so the pixel loop
 * can index the buffer without further bounds checks on it. An 8-bit file fills the palette and
 * indices, the others fill the RGBA bytes.
 */
#include "kit/io/bmp_read.hpp"

#include <filesystem>

#include "kit/io/error.hpp"
#include "kit/io/files.hpp"

namespace kit {

namespace {

// Builds the value from the last byte down, so bytes 36 04 00 00 (hex) give 0x436, or 1078; n may
// be at most 4.
std::uint32_t le(const std::vector<std::uint8_t>& b, std::size_t at, int n) {
  std::uint32_t v = 0;
  for (int k = n; k-- > 0;) v = (v << 8) | b[at + static_cast<std::size_t>(k)];
  return v;
}

}  // namespace

// An uncompressed 8-bit BMP, as `export --format bmp` writes it or an editor
// saves one (any palette length, rows padded to 4 bytes, bottom-up or
// top-down), as an indexed picture with every entry opaque; 24- and 32-bit
// ones as RGB. Its size is checked before any pixel is taken.
PngImage read_bmp(const std::vector<std::uint8_t>& b, const PngExpect& expect) {
  // 54 bytes cover both fixed headers, so every field read below lies inside the buffer.
  if (b.size() < 54 || b[0] != 'B' || b[1] != 'M') throw Error("not a BMP file");
  const std::uint32_t pixels_at = le(b, 10, 4), info = le(b, 14, 4);
  // Widened to 64 bits so that a huge header length cannot wrap round and pass.
  if (info < 40 || 14 + static_cast<std::uint64_t>(info) > b.size()) throw Error("the BMP's header is cut short");
  const auto w = static_cast<std::int32_t>(le(b, 18, 4)), h = static_cast<std::int32_t>(le(b, 22, 4));
  const std::uint32_t bits = le(b, 28, 2), compression = le(b, 30, 4), used = le(b, 46, 4);
  const bool top_down = h < 0;
  // Widened before negating, because the lowest 32-bit value has no positive counterpart in 32
  // bits.
  const std::int64_t rows = top_down ? -static_cast<std::int64_t>(h) : h;
  if (w <= 0 || rows <= 0) throw Error("the BMP's size is no picture's (" + std::to_string(w) + " x " + std::to_string(rows) + ")");
  if (expect.width > 0 && (w != expect.width || rows != expect.height)) throw PngSizeError(w, static_cast<int>(rows));
  if (w > expect.max_width || rows > expect.max_height || static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(rows) > expect.max_pixels) {
    throw Error("the BMP is larger than any picture (" + std::to_string(w) + " x " + std::to_string(rows) + ")");
  }
  const int width = w, height = static_cast<int>(rows);
  if (compression != 0 || (bits != 8 && bits != 24 && bits != 32)) {
    throw Error("the BMP is not uncompressed 8-, 24- or 32-bit (bits " + std::to_string(bits) + ", compression " +
                std::to_string(compression) + ")");
  }
  // Rounds a row up to a multiple of 4: 5 pixels of 24 bits take 15 bytes, stored as 16.
  const std::size_t stride = (static_cast<std::size_t>(width) * (bits / 8) + 3) & ~std::size_t{3};
  if (pixels_at + stride * static_cast<std::size_t>(height) > b.size()) throw Error("the BMP's pixels are cut short");
  PngImage img;
  img.width = width;
  img.height = height;
  img.indexed = bits == 8;
  const std::size_t n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  if (img.indexed) {
    // A count of 0 stands for the full 256 entries, and larger counts are cut to 256 since an
    // index is one byte.
    const std::size_t entries = used == 0 ? 256 : std::min<std::size_t>(used, 256);
    const std::size_t table = 14 + info;
    // The pixel start is already known to lie within the buffer, so a table ending before it does
    // too.
    if (table + 4 * entries > pixels_at) throw Error("the BMP's colour table is cut short");
    for (std::size_t i = 0; i < entries; ++i) {
      img.palette.push_back({b[table + 4 * i + 2], b[table + 4 * i + 1], b[table + 4 * i], 255});
    }
    img.indices.resize(n);
  } else {
    img.rgba.resize(4 * n);
  }
  for (int y = 0; y < height; ++y) {
    const std::size_t row = pixels_at + stride * static_cast<std::size_t>(top_down ? y : height - 1 - y);
    for (int x = 0; x < width; ++x) {
      const std::size_t p = static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x);
      if (img.indexed) {
        const std::uint8_t i = b[row + static_cast<std::size_t>(x)];
        // A short palette makes this needed: with 16 entries, index 16 is refused.
        if (i >= img.palette.size()) throw Error("a BMP pixel's index lies past its colour table");
        img.indices[p] = i;
      } else {
        const std::size_t q = row + static_cast<std::size_t>(x) * (bits / 8);
        img.rgba[4 * p] = b[q + 2];
        img.rgba[4 * p + 1] = b[q + 1];
        img.rgba[4 * p + 2] = b[q];
        // The fourth byte of a 32-bit pixel is ignored; every pixel comes out opaque.
        img.rgba[4 * p + 3] = 255;
      }
    }
  }
  return img;
}

// The first two bytes choose the decoder and the file name plays no part; anything not starting
// with "BM" goes to the PNG reader, which also gets files too short to tell.
PngImage read_picture_file(const std::string& path, const PngExpect& expect) {
  return read_picture_with(path, expect, [](const std::vector<std::uint8_t>& bytes, const PngExpect& e) {
    if (bytes.size() >= 2 && bytes[0] == 'B' && bytes[1] == 'M') return read_bmp(bytes, e);
    return read_png(bytes, e);
  });
}

}  // namespace kit
