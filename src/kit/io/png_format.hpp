// What both PNG writers put around the pixel data: the signature, the
// chunks ahead of it (IHDR, PLTE, tRNS), IDAT and IEND, each chunk with its
// length and CRC. The writers differ only in where the compressed rows come
// from (png_encode.hpp holds a picture whole, png_file.hpp streams rows).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kit::png {

inline constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// The colour types of IHDR.
inline constexpr int kGrey = 0;
inline constexpr int kRgb = 2;
inline constexpr int kIndexed = 3;
inline constexpr int kGreyAlpha = 4;
inline constexpr int kRgba = 6;

struct Head {
  int width = 0;   // at least 1
  int height = 0;  // at least 1
  int colour_type = kIndexed;
  int bits = 8;  // per sample
  // Indexed: the first `entries` of 256 entries of blue, green, red, 0 (a
  // bitmap colour table), and whether index 0 is fully transparent.
  const std::uint8_t* colour_table = nullptr;
  int entries = 256;
  bool transparent0 = false;
};

void put32(std::uint8_t* at, std::uint32_t v);
void append32(std::vector<std::uint8_t>& out, std::uint32_t v);

// Appends one whole chunk.
void append_chunk(std::vector<std::uint8_t>& out, const char* type, const std::uint8_t* data, std::size_t n);
// Appends the signature, IHDR and, for an indexed picture, PLTE and tRNS.
void append_head(std::vector<std::uint8_t>& out, const Head& head);
// The length and type of a chunk of n bytes of `type`, and the CRC of a
// chunk whose type and data are at `type_and_data` (n + 4 bytes).
void chunk_start(std::uint8_t out[8], const char* type, std::size_t n);
std::uint32_t chunk_crc(const std::uint8_t* type_and_data, std::size_t n);
// IEND, whole.
void append_end(std::vector<std::uint8_t>& out);

// Bytes of one row of w pixels of `bits` bits per sample and `channels`
// samples, without the filter byte.
std::size_t row_bytes(std::size_t w, int bits, int channels);
// Samples per pixel of a colour type.
int channels_of(int colour_type);

}  // namespace kit::png
