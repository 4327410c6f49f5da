// The input reader: the .CVT file seen as a byte stream with the semantics of a
// buffered C stream (one byte or -1 at the end, block reads that return their
// count, seeks from the start or the current position, tell), but with no
// system call for a byte or a seek that stays inside the window it holds, and
// memory that does not depend on the file size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace cel {

class Input {
 public:
  Input() = default;
  ~Input();
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;

  // Opens a regular file for reading, never waiting on a FIFO or device;
  // false (errno telling why) if it cannot be opened or is no regular file.
  bool open(const std::string& path);
  // Reads from a copy of the bytes held in memory (tests, fuzzing).
  void open_memory(std::vector<std::uint8_t> bytes);
  void close();
  bool is_open() const { return fd_ >= 0 || in_memory_; }

  // One byte, 0..255, or -1 at (or past) the end of the input.
  int get_byte() {
    if (pos_ >= win_start_ && pos_ < win_start_ + win_len_) {
      return window_[static_cast<std::size_t>(pos_++ - win_start_)];
    }
    return get_byte_slow();
  }
  // The bytes held from the position on, for a reader that takes many in a
  // row: a pointer to them and how many there are (0 at the end of the
  // input). A position outside the window held brings the window there.
  // advance(k), k at most that count, moves the position past k of them.
  const std::uint8_t* peek(std::size_t& available) {
    if (!(pos_ >= win_start_ && pos_ < win_start_ + win_len_) && !fill(pos_)) {
      available = 0;
      return nullptr;
    }
    available = static_cast<std::size_t>(win_start_ + win_len_ - pos_);
    return window_.data() + (pos_ - win_start_);
  }
  void advance(std::size_t k) { pos_ += static_cast<std::int64_t>(k); }
  // Reads up to n bytes into dst, returns how many were read.
  std::size_t read(void* dst, std::size_t n);
  // Seek from the start / from the current position. A target before the
  // start of the file is refused (false) and the position stays.
  bool seek_set(std::int64_t offset);
  bool seek_cur(std::int64_t delta) { return seek_set(pos_ + delta); }
  std::int64_t tell() const { return pos_; }
  std::int64_t size() const { return size_; }
  // Bytes left between the position and the end (0 past the end).
  std::int64_t remaining() const { return pos_ < size_ ? size_ - pos_ : 0; }

  static constexpr std::size_t kWindow = 64 * 1024;

  // Records the target of every seek and the start of every block read:
  // the places where the items of a layout begin (used by tests that cut
  // files at those places).
  void set_trace(std::vector<std::int64_t>* trace) { trace_ = trace; }

 private:
  int get_byte_slow();
  bool fill(std::int64_t at);

  int fd_ = -1;
  bool in_memory_ = false;
  std::int64_t size_ = 0;
  std::int64_t pos_ = 0;
  std::int64_t win_start_ = 0;
  std::int64_t win_len_ = 0;
  std::vector<std::uint8_t> window_;  // file window, or all bytes when in memory
  std::vector<std::int64_t>* trace_ = nullptr;
};

}  // namespace cel
