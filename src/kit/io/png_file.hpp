// A PNG file written row by row, so a picture of any size passes through a
// fixed amount of memory. Two shapes: 8-bit indexed with the full 256-entry
// palette (taken from a bitmap colour table) and, when asked, colour index 0
// made fully transparent by a one-entry tRNS chunk; or 8-bit RGBA.
//
// The rows are compressed by a zlib stream as they come, with the settings
// that PNG writers on zlib have long used (zlib's default level, a window cut
// to a small picture's size, 8 KiB IDAT chunks), so a file is the same on
// every platform and as libpng writes it. Indexed rows carry no filter
// (filters rarely pay on palette data); RGBA rows take the filter that
// png_filter.hpp chooses for each.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kit/io/byte_sink.hpp"
#include "kit/io/png_filter.hpp"
#include "kit/io/zstream.hpp"

namespace kit {

struct PngShape {
  int width = 0;   // at least 1
  int height = 0;  // at least 1
  bool rgba = false;
  // Indexed only: 256 entries of blue, green, red, 0 (a bitmap colour table).
  const std::uint8_t* colour_table = nullptr;
  bool transparent0 = false;
  // Indexed only: palette entries written (the first ones of the table) and
  // bits per pixel (1, 2, 4 or 8); rows are given one byte per pixel all the same.
  int entries = 256;
  int bits = 8;
};

class PngFile {
 public:
  // Writes everything ahead of the pixel rows into `sink` (for a file, a
  // temporary that the caller puts in place once finish() has returned);
  // throws kit::Error (std::bad_alloc when memory runs out).
  PngFile(ByteSink& sink, const PngShape& shape);
  ~PngFile();
  PngFile(const PngFile&) = delete;
  PngFile& operator=(const PngFile&) = delete;

  // The next row, top row first: width bytes (indexed) or 4 * width (RGBA).
  void write_row(const std::uint8_t* row);
  // After the last row: ends the stream and closes the sink.
  void finish();

 private:
  void compress(const std::uint8_t* data, std::size_t n, bool last);
  void put_idat(const std::uint8_t* data, std::size_t n);
  void flush();

  ByteSink& file_;
  std::string path_;
  PngShape shape_;
  std::size_t row_bytes_ = 0;        // packed, without the filter byte
  std::size_t image_bytes_ = 0;      // every row with its filter byte, or more than 16 KiB
  std::vector<std::uint8_t> packed_;  // a row of packed indices
  std::vector<std::uint8_t> filtered_;  // a row behind its filter byte
  std::unique_ptr<png::RowFilter> filter_;
  std::unique_ptr<DeflateStream> deflate_;
  std::vector<std::uint8_t> out_;  // bytes not yet written to the file
  int rows_left_ = 0;
  bool first_idat_ = true;
  bool finished_ = false;
};

}  // namespace kit
