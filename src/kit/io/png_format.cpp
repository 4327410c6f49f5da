/*
 * Serialises the fixed parts of a PNG into a growing byte vector: big-endian numbers, framed
 * chunks, the signature with its header chunks, and the closing chunk. A file needs append_head
 * first, then its pixel chunks, then append_end. append_chunk frames data with chunk_start and
 * chunk_crc, which also work alone on buffers the caller lays out.
 */
#include "kit/io/png_format.hpp"

#include "kit/io/deflate.hpp"

namespace kit::png {

void put32(std::uint8_t* at, std::uint32_t v) {
  at[0] = static_cast<std::uint8_t>(v >> 24);
  at[1] = static_cast<std::uint8_t>(v >> 16);
  at[2] = static_cast<std::uint8_t>(v >> 8);
  at[3] = static_cast<std::uint8_t>(v);
}

void append32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  std::uint8_t b[4];
  put32(b, v);
  out.insert(out.end(), b, b + 4);
}

void chunk_start(std::uint8_t out[8], const char* type, std::size_t n) {
  put32(out, static_cast<std::uint32_t>(n));
  for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<std::uint8_t>(type[i]);
}

std::uint32_t chunk_crc(const std::uint8_t* type_and_data, std::size_t n) {
  return crc32(0, type_and_data, n + 4);
}

void append_chunk(std::vector<std::uint8_t>& out, const char* type, const std::uint8_t* data, std::size_t n) {
  std::uint8_t start[8];
  chunk_start(start, type, n);
  out.insert(out.end(), start, start + 8);
  // Start of the type, the last 4 of the 8 bytes just added: the CRC covers type and data but not
  // the length. It is kept as an index because the next insert may move the vector's storage.
  const std::size_t at = out.size() - 4;
  if (n > 0) out.insert(out.end(), data, data + n);
  append32(out, chunk_crc(out.data() + at, n));
}

void append_head(std::vector<std::uint8_t>& out, const Head& head) {
  out.insert(out.end(), kSignature, kSignature + 8);
  std::uint8_t ihdr[13];
  put32(ihdr, static_cast<std::uint32_t>(head.width));
  put32(ihdr + 4, static_cast<std::uint32_t>(head.height));
  ihdr[8] = static_cast<std::uint8_t>(head.bits);
  ihdr[9] = static_cast<std::uint8_t>(head.colour_type);
  ihdr[10] = 0;  // deflate
  ihdr[11] = 0;  // adaptive filtering
  ihdr[12] = 0;  // no interlace
  append_chunk(out, "IHDR", ihdr, sizeof ihdr);
  if (head.colour_type != kIndexed) return;
  std::uint8_t palette[768];
  for (int i = 0; i < head.entries; ++i) {
    // Reverses blue, green, red to the order PLTE wants: entry 2 fills palette bytes 6, 7, 8 from
    // table bytes 10, 9, 8.
    palette[3 * i] = head.colour_table[4 * i + 2];
    palette[3 * i + 1] = head.colour_table[4 * i + 1];
    palette[3 * i + 2] = head.colour_table[4 * i];
  }
  append_chunk(out, "PLTE", palette, static_cast<std::size_t>(3 * head.entries));
  static constexpr std::uint8_t kTransparent0[1] = {0};
  if (head.transparent0) append_chunk(out, "tRNS", kTransparent0, 1);
}

void append_end(std::vector<std::uint8_t>& out) { append_chunk(out, "IEND", nullptr, 0); }

std::size_t row_bytes(std::size_t w, int bits, int channels) {
  // Rounds up to whole bytes: 10 one-bit grey pixels take (10 + 7) / 8 = 2.
  return (w * static_cast<std::size_t>(bits) * static_cast<std::size_t>(channels) + 7) / 8;
}

int channels_of(int colour_type) {
  switch (colour_type) {
    case kRgb: return 3;
    case kGreyAlpha: return 2;
    case kRgba: return 4;
    default: return 1;
  }
}

}  // namespace kit::png
