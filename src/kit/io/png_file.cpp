/*
 * Rows go in one at a time and are packed when they use fewer than 8 bits a pixel, put behind
 * their filter byte and fed to the deflate stream. Its output comes back through a callback as
 * IDAT chunks, gathered in one buffer that is handed to the sink in large pieces. The constructor
 * only fills that buffer with the head, so a small picture reaches the sink in finish(). Exactly
 * as many rows as the height must be written before finish() is called, and a call out of turn
 * throws.
 */
#include "kit/io/png_file.hpp"

#include <cstring>

#include "kit/io/error.hpp"
#include "kit/io/files.hpp"
#include "kit/io/png_format.hpp"

namespace kit {

namespace {

// Bytes gathered before they go to the file.
constexpr std::size_t kFlushAt = 64 * 1024;

// The zlib header of a stream whose data is only `size` bytes names the
// smallest window that holds it: readers then need less memory. CMF and FLG
// are the stream's first two bytes; FLG's check bits are set again.
void fit_window(std::uint8_t* cmf_flg, std::size_t size) {
  if (size > 16384) return;
  unsigned cmf = cmf_flg[0];
  if ((cmf & 0x0F) != 8 || (cmf & 0xF0) > 0x70) return;
  unsigned info = cmf >> 4;
  // Half the window that the header names, as CINFO 7 means 32768 bytes. With CINFO 7 and size
  // 1000 the loop halves down to 512 and ends at CINFO 2, a window of 1024, so CMF becomes 0x28.
  unsigned half = 1u << (info + 7);
  if (size > half) return;
  do {
    half >>= 1;
    --info;
  } while (info > 0 && size <= half);
  cmf = (cmf & 0x0F) | (info << 4);
  unsigned flg = cmf_flg[1] & 0xE0u;
  // CMF and FLG read as one big-endian number must divide by 31. The five low bits were just
  // cleared, so adding at most 31 never disturbs the level bits above them.
  flg += 0x1F - ((cmf << 8) + flg) % 0x1F;
  cmf_flg[0] = static_cast<std::uint8_t>(cmf);
  cmf_flg[1] = static_cast<std::uint8_t>(flg);
}

}  // namespace

PngFile::PngFile(ByteSink& sink, const PngShape& shape) : file_(sink), path_(sink.sink_name()), shape_(shape) {
  if (shape.width < 1 || shape.height < 1) throw Error("cannot write " + path_ + ": the picture has no pixels");
  if (!shape.rgba && shape.colour_table == nullptr) throw Error("cannot write " + path_ + ": no colour table");
  const auto w = static_cast<std::size_t>(shape.width);
  const auto h = static_cast<std::size_t>(shape.height);
  const int bits = shape.rgba ? 8 : shape.bits;
  const int channels = shape.rgba ? 4 : 1;
  row_bytes_ = png::row_bytes(w, bits, channels);
  // Both limits keep the product below 2^30. Larger pictures get a value that turns off both
  // window cuts, here and in fit_window.
  image_bytes_ = row_bytes_ < 32768 && h < 32768 ? (row_bytes_ + 1) * h : 0xFFFFFFFFu;

  png::Head head;
  head.width = shape.width;
  head.height = shape.height;
  head.colour_type = shape.rgba ? png::kRgba : png::kIndexed;
  head.bits = bits;
  head.colour_table = shape.colour_table;
  head.entries = shape.entries;
  head.transparent0 = shape.transparent0;
  out_.reserve(kFlushAt + 8192 + 12);
  png::append_head(out_, head);

  const unsigned filters = png::useful_filters(shape.rgba ? png::kAllFilters : png::kOnlyNone, w, h);
  filter_ = std::make_unique<png::RowFilter>(row_bytes_, static_cast<std::size_t>(channels), filters);
  if (!shape.rgba && bits < 8) packed_.resize(row_bytes_);
  filtered_.resize(row_bytes_ + 1);

  // A window no larger than a small picture needs (deflate looks 262 bytes
  // past what it keeps).
  DeflateStream::Settings settings;
  settings.filtered = filters != png::kOnlyNone;
  if (image_bytes_ <= 16384) {
    // Starting from 15 bits, an image of 1000 bytes ends at 11 (2048), since 1262 does not fit in
    // 1024.
    unsigned half = 1u << (settings.window_bits - 1);
    while (image_bytes_ + 262 <= half) {
      half >>= 1;
      --settings.window_bits;
    }
  }
  deflate_ = std::make_unique<DeflateStream>(settings);
  rows_left_ = shape.height;
}

PngFile::~PngFile() = default;

void PngFile::flush() {
  if (out_.empty()) return;
  file_.write(out_.data(), out_.size());
  out_.clear();
}

void PngFile::put_idat(const std::uint8_t* data, std::size_t n) {
  std::uint8_t start[8];
  png::chunk_start(start, "IDAT", n);
  const std::size_t at = out_.size();
  out_.insert(out_.end(), start, start + 8);
  out_.insert(out_.end(), data, data + n);
  // The header must be changed before the CRC is taken, as the CRC covers the chunk's type and
  // data. Positions are counted from `at` because the inserts may move the buffer.
  if (first_idat_ && n >= 2) fit_window(out_.data() + at + 8, image_bytes_);
  first_idat_ = false;
  png::append32(out_, png::chunk_crc(out_.data() + at + 4, n));
  if (out_.size() >= kFlushAt) flush();
}

void PngFile::compress(const std::uint8_t* data, std::size_t n, bool last) {
  deflate_->write(data, n, last, [this](const std::uint8_t* p, std::size_t k) { put_idat(p, k); });
}

void PngFile::write_row(const std::uint8_t* row) {
  if (finished_ || rows_left_ <= 0) throw Error("cannot write " + path_ + ": more rows than the picture has");
  if (!packed_.empty()) {
    // Leftmost pixel in the most significant bits; the last byte's unused
    // bits stay 0.
    const int bits = shape_.bits;
    const int per_byte = 8 / bits;
    std::memset(packed_.data(), 0, packed_.size());
    for (int x = 0; x < shape_.width; ++x) {
      const int shift = 8 - bits * (1 + x % per_byte);
      // The mask keeps an index that is too large from spilling into neighbouring pixels. At 2
      // bits, x = 5 goes into byte 1 with a shift of 4.
      packed_[static_cast<std::size_t>(x / per_byte)] |= static_cast<std::uint8_t>((row[x] & ((1 << bits) - 1)) << shift);
    }
    row = packed_.data();
  }
  filter_->next(row, filtered_.data());
  compress(filtered_.data(), filtered_.size(), false);
  --rows_left_;
}

void PngFile::finish() {
  if (finished_ || rows_left_ != 0) throw Error("cannot write " + path_ + ": rows missing");
  // No new data, but this drains what deflate still holds, so it must come before the end chunk.
  compress(nullptr, 0, true);
  png::append_end(out_);
  flush();
  file_.close();
  finished_ = true;
}

}  // namespace kit
