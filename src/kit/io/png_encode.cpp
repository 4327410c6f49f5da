#include "kit/io/png_encode.hpp"

#include <algorithm>
#include <cstring>

#include "kit/io/png_filter.hpp"
#include "kit/io/png_format.hpp"

namespace kit {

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

PngEncoder::PngEncoder(int level) : deflater_(level) {}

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

  // The rows top row first, each behind its filter byte.
  const std::size_t row_bytes = png::row_bytes(w, form.bits, 1);
  raw_.resize((row_bytes + 1) * h);
  png::RowFilter filter(row_bytes, 1, png::kOnlyNone);
  std::vector<std::uint8_t> packed(form.bits == 8 ? 0 : row_bytes);
  for (std::size_t y = 0; y < h; ++y) {
    const std::uint8_t* src = picture.bottom_up + (h - 1 - y) * w;
    std::uint8_t* dst = raw_.data() + y * (row_bytes + 1);
    if (form.bits < 8) {
      // Leftmost pixel in the most significant bits; the last byte's unused
      // bits stay 0.
      const int per_byte = 8 / form.bits;
      std::memset(packed.data(), 0, row_bytes);
      for (std::size_t x = 0; x < w; ++x) {
        const int shift = 8 - form.bits * (1 + static_cast<int>(x % static_cast<std::size_t>(per_byte)));
        packed[x / static_cast<std::size_t>(per_byte)] |= static_cast<std::uint8_t>(src[x] << shift);
      }
      src = packed.data();
    }
    filter.next(src, dst);
  }

  png::Head head;
  head.width = picture.width;
  head.height = picture.height;
  head.colour_type = png::kIndexed;
  head.bits = form.bits;
  head.colour_table = picture.colour_table;
  head.entries = form.entries;
  head.transparent0 = picture.transparent0;

  const std::size_t bound = deflater_.bound(raw_.size());
  file.clear();
  file.reserve(8 + 25 + 12 + 768 + 13 + 12 + bound + 12);
  png::append_head(file, head);
  // IDAT: the zlib stream is made straight into its place in the file.
  const std::size_t start_at = file.size();
  file.resize(start_at + 8 + bound);
  const std::size_t n = deflater_.compress(raw_.data(), raw_.size(), file.data() + start_at + 8, bound);
  png::chunk_start(file.data() + start_at, "IDAT", n);
  file.resize(start_at + 8 + n);
  png::append32(file, png::chunk_crc(file.data() + start_at + 4, n));
  png::append_end(file);
}

}  // namespace kit
