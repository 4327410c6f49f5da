// Reading back a picture file as the converter writes it: 1078 header bytes
// (file header, info header, 256-entry colour table of blue, green, red, 0)
// and rows of exactly width bytes, bottom row first. Rows are read on demand,
// a block at a time, so a picture of any size can be passed on with a small
// buffer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kit/io/colours.hpp"

namespace kit {

class BmpFile {
 public:
  static constexpr std::size_t kHeaderBytes = 1078;

  // Opens and checks the file; throws kit::Error when it is missing, short
  // or not laid out as the converter writes its pictures.
  explicit BmpFile(const std::string& path);
  ~BmpFile();
  BmpFile(const BmpFile&) = delete;
  BmpFile& operator=(const BmpFile&) = delete;

  int width() const { return width_; }
  int height() const { return height_; }
  // 1024 bytes: blue, green, red, 0 for each of the 256 colours.
  const std::uint8_t* colour_table() const { return head_ + kit::kColourTableAt; }

  // Canvas rows first .. first + count - 1 (0 = top row), top-down, into dst
  // (count * width bytes).
  void read_rows(int first, int count, std::uint8_t* dst) const;

 private:
  std::string path_;
  int fd_ = -1;
  int width_ = 0;
  int height_ = 0;
  std::uint8_t head_[kHeaderBytes] = {};
  mutable std::vector<std::uint8_t> block_;  // file rows as read, bottom-up
};

// Rows per block when a picture of this width is streamed through a buffer
// of about `budget` bytes (at least one row).
int rows_per_block(int width, std::size_t budget = 1u << 20);

}  // namespace kit
