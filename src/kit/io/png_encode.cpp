#include "kit/io/png_encode.hpp"

#include <libdeflate.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace kit {

namespace {

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  const std::uint8_t b[4] = {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                             static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
  out.insert(out.end(), b, b + 4);
}

// A chunk: length, type, data, and the CRC of type and data.
void chunk(std::vector<std::uint8_t>& out, const char* type, const std::uint8_t* data, std::size_t n) {
  put32(out, static_cast<std::uint32_t>(n));
  const std::size_t at = out.size();
  out.insert(out.end(), type, type + 4);
  if (n > 0) out.insert(out.end(), data, data + n);
  put32(out, static_cast<std::uint32_t>(libdeflate_crc32(0, out.data() + at, n + 4)));
}

}  // namespace

PngForm compact_form(std::uint8_t highest) {
  PngForm f;
  f.entries = highest + 1;
  f.bits = highest < 2 ? 1 : highest < 4 ? 2 : highest < 16 ? 4 : 8;
  return f;
}

std::uint8_t highest_index(const std::uint8_t* pixels, std::size_t n) {
  // Independent lanes, so the compiler keeps sixteen maxima in a register.
  std::uint8_t lanes[16] = {};
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    for (int k = 0; k < 16; ++k) lanes[k] = std::max(lanes[k], pixels[i + static_cast<std::size_t>(k)]);
  }
  std::uint8_t m = 0;
  for (; i < n; ++i) m = std::max(m, pixels[i]);
  for (std::uint8_t v : lanes) m = std::max(m, v);
  return m;
}

PngEncoder::PngEncoder(int level) {
  compressor_ = libdeflate_alloc_compressor(level);
  if (compressor_ == nullptr) throw std::bad_alloc();
}

PngEncoder::~PngEncoder() { libdeflate_free_compressor(compressor_); }

const std::vector<std::uint8_t>& PngEncoder::encode(const IndexedPicture& picture, bool compact) {
  if (!compact) {
    encode_form(picture, PngForm{}, file_);
    return file_;
  }
  const std::size_t pixels = static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height);
  const PngForm form = compact_form(highest_index(picture.bottom_up, pixels));
  encode_form(picture, form, file_);
  if (form.bits < 8) {
    // Packed indices do not always deflate better than whole bytes (matches
    // of whole bytes are lost when a run starts inside one): the smaller wins.
    encode_form(picture, PngForm{form.entries, 8}, other_);
    if (other_.size() < file_.size()) file_.swap(other_);
  }
  return file_;
}

void PngEncoder::encode_form(const IndexedPicture& picture, const PngForm& form, std::vector<std::uint8_t>& file) {
  const std::size_t w = static_cast<std::size_t>(picture.width);
  const std::size_t h = static_cast<std::size_t>(picture.height);

  // The rows top row first, each behind its filter byte (0: none).
  const std::size_t row_bytes = (w * static_cast<std::size_t>(form.bits) + 7) / 8;
  raw_.resize((row_bytes + 1) * h);
  for (std::size_t y = 0; y < h; ++y) {
    const std::uint8_t* src = picture.bottom_up + (h - 1 - y) * w;
    std::uint8_t* dst = raw_.data() + y * (row_bytes + 1);
    *dst++ = 0;
    if (form.bits == 8) {
      std::memcpy(dst, src, w);
      continue;
    }
    // Leftmost pixel in the most significant bits; the last byte's unused
    // bits stay 0.
    const int per_byte = 8 / form.bits;
    std::memset(dst, 0, row_bytes);
    for (std::size_t x = 0; x < w; ++x) {
      const int shift = 8 - form.bits * (1 + static_cast<int>(x % static_cast<std::size_t>(per_byte)));
      dst[x / static_cast<std::size_t>(per_byte)] |= static_cast<std::uint8_t>(src[x] << shift);
    }
  }

  std::uint8_t palette[768];
  for (int i = 0; i < form.entries; ++i) {
    palette[3 * i] = picture.colour_table[4 * i + 2];
    palette[3 * i + 1] = picture.colour_table[4 * i + 1];
    palette[3 * i + 2] = picture.colour_table[4 * i];
  }
  const std::uint8_t header[13] = {
      static_cast<std::uint8_t>(w >> 24), static_cast<std::uint8_t>(w >> 16), static_cast<std::uint8_t>(w >> 8),
      static_cast<std::uint8_t>(w),       static_cast<std::uint8_t>(h >> 24), static_cast<std::uint8_t>(h >> 16),
      static_cast<std::uint8_t>(h >> 8),  static_cast<std::uint8_t>(h),       static_cast<std::uint8_t>(form.bits),
      3,  // indexed colour
      0,  0, 0};  // deflate, adaptive filtering method, no interlace
  static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  static constexpr std::uint8_t kTransparent0[1] = {0};

  const std::size_t bound = libdeflate_zlib_compress_bound(compressor_, raw_.size());
  file.clear();
  file.reserve(8 + 25 + 12 + 768 + 13 + 12 + bound + 12);
  file.insert(file.end(), kSignature, kSignature + 8);
  chunk(file, "IHDR", header, sizeof header);
  chunk(file, "PLTE", palette, static_cast<std::size_t>(3 * form.entries));
  if (picture.transparent0) chunk(file, "tRNS", kTransparent0, 1);
  // IDAT: the zlib stream is made straight into its place in the file.
  const std::size_t length_at = file.size();
  put32(file, 0);
  const std::size_t type_at = file.size();
  file.insert(file.end(), {'I', 'D', 'A', 'T'});
  file.resize(type_at + 4 + bound);
  const std::size_t n = libdeflate_zlib_compress(compressor_, raw_.data(), raw_.size(), file.data() + type_at + 4, bound);
  if (n == 0) throw std::bad_alloc();  // cannot happen with the bound's room
  file.resize(type_at + 4 + n);
  for (int i = 0; i < 4; ++i) file[length_at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(n >> (24 - 8 * i));
  put32(file, static_cast<std::uint32_t>(libdeflate_crc32(0, file.data() + type_at, n + 4)));
  chunk(file, "IEND", nullptr, 0);
}

}  // namespace kit
