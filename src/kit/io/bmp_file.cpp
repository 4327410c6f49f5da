/*
 * Opens a picture file, checks its header and exact length once, then serves any run of rows from
 * the open descriptor. The constructor fills the header buffer and the size, which the row reader
 * relies on for its offsets. Rows are stored bottom first, so each read fetches one stretch and
 * reverses it in memory.
 */
#include "kit/io/bmp_file.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "kit/io/error.hpp"
#include "picture/file_io.hpp"
#include "platform/files.hpp"

namespace kit {

namespace {

std::uint32_t u32_at(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

}  // namespace

// With the default budget of 1048576 bytes, a width of 640 gives 1638 rows; a width above the
// budget still gives 1, so a loop over blocks advances.
int rows_per_block(int width, std::size_t budget) {
  if (width <= 0) return 1;
  return static_cast<int>(std::max<std::size_t>(1, budget / static_cast<std::size_t>(width)));
}

BmpFile::BmpFile(const std::string& path) : path_(path) {
  fd_ = platform::open_for_reading(path);
  if (fd_ < 0) throw Error("cannot read " + path + ": " + std::strerror(errno));
  platform::FileInfo info;
  // The order matters: the header bytes are tested only after the read has filled them.
  const bool ok = platform::info(fd_, info) && info.type == platform::FileType::Regular && cel::read_at(fd_, 0, head_, kHeaderBytes) == kHeaderBytes && head_[0] == 'B' &&
                  head_[1] == 'M' && u32_at(head_ + 10) == kHeaderBytes;
  if (ok) {
    const std::uint32_t w = u32_at(head_ + 18);
    const std::uint32_t h = u32_at(head_ + 22);
    // Canvas sizes are 16-bit; anything larger is not one of our pictures.
    if (w <= 0x7FFF && h <= 0x7FFF &&
        info.size == kHeaderBytes + static_cast<std::uint64_t>(w) * h) {
      width_ = static_cast<int>(w);
      height_ = static_cast<int>(h);
      return;
    }
  }
  // The destructor does not run when a constructor throws, so the descriptor is closed here.
  platform::close(fd_);
  fd_ = -1;
  throw Error("cannot read " + path + ": not a complete picture file");
}

BmpFile::~BmpFile() {
  if (fd_ >= 0) platform::close(fd_);
}

void BmpFile::read_rows(int first, int count, std::uint8_t* dst) const {
  if (first < 0 || count < 0 || first + count > height_) throw Error("cannot read " + path_ + ": row outside the picture");
  if (count == 0 || width_ == 0) return;
  const std::size_t w = static_cast<std::size_t>(width_);
  // Canvas rows first..first+count-1 are file rows height-first-count .. height-1-first,
  // one contiguous stretch, read whole and then put top-down.
  const std::uint64_t file_row = static_cast<std::uint64_t>(height_ - first - count);
  const std::size_t bytes = w * static_cast<std::size_t>(count);
  // The buffer is shared by all reads on this object, so calls must not overlap.
  block_.resize(bytes);
  // Cleared so that a short read without a system error is not reported with a stale one.
  errno = 0;
  if (cel::read_at(fd_, kHeaderBytes + file_row * w, block_.data(), bytes) != bytes) {
    throw Error("cannot read " + path_ + ": " + (errno ? std::strerror(errno) : "file too short"));
  }
  // For height 10, first 2 and count 3, the block holds file rows 5 to 7; its last row is canvas
  // row 2 and is copied first.
  for (int i = 0; i < count; ++i) {
    std::memcpy(dst + static_cast<std::size_t>(i) * w, block_.data() + static_cast<std::size_t>(count - 1 - i) * w, w);
  }
}

}  // namespace kit
