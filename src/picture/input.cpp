// The input reader. A 64 KiB window of the file is held in memory; bytes and
// seeks inside it cost no system call. The position may stand past the end
// of the file (as a stream's may); reads there yield -1 or a short count.
#include "picture/input.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "picture/file_io.hpp"
#include "platform/files.hpp"

namespace cel {

Input::~Input() { close(); }

bool Input::open(const std::string& path) {
  close();
  // A FIFO (or a device) at the name does not hold the open up; it is
  // refused here, as is anything that is not a regular file.
  const int fd = platform::open_for_reading(path);
  if (fd < 0) return false;
  platform::FileInfo info;
  if (!platform::info(fd, info) || info.type != platform::FileType::Regular) {
    platform::close(fd);
    errno = EINVAL;
    return false;
  }
  fd_ = fd;
  size_ = static_cast<std::int64_t>(info.size);
  pos_ = 0;
  win_start_ = 0;
  win_len_ = 0;
  window_.resize(kWindow);
  return true;
}

void Input::open_memory(std::vector<std::uint8_t> bytes) {
  close();
  window_ = std::move(bytes);
  in_memory_ = true;
  size_ = static_cast<std::int64_t>(window_.size());
  pos_ = 0;
  win_start_ = 0;
  win_len_ = size_;
}

void Input::close() {
  if (fd_ >= 0) platform::close(fd_);
  fd_ = -1;
  in_memory_ = false;
  size_ = pos_ = win_start_ = win_len_ = 0;
  window_.clear();
  window_.shrink_to_fit();
}

bool Input::fill(std::int64_t at) {
  if (in_memory_ || fd_ < 0 || at >= size_) return false;
  const std::int64_t want = std::min<std::int64_t>(static_cast<std::int64_t>(kWindow), size_ - at);
  const auto got = static_cast<std::int64_t>(
      read_at(fd_, static_cast<std::uint64_t>(at), window_.data(), static_cast<std::size_t>(want)));
  win_start_ = at;
  win_len_ = got;
  return got > 0;
}

int Input::get_byte_slow() {
  if (pos_ >= size_ || !fill(pos_)) return -1;
  const int c = window_[0];
  ++pos_;
  return c;
}

std::size_t Input::read(void* dst, std::size_t n) {
  if (trace_) trace_->push_back(pos_);
  auto* out = static_cast<std::uint8_t*>(dst);
  std::size_t done = 0;
  while (done < n && pos_ < size_) {
    if (pos_ < win_start_ || pos_ >= win_start_ + win_len_) {
      // Large reads go straight to the destination; small ones through the window.
      if (!in_memory_ && n - done >= kWindow) {
        const std::size_t want = static_cast<std::size_t>(
            std::min<std::int64_t>(static_cast<std::int64_t>(n - done), size_ - pos_));
        const std::size_t got = read_at(fd_, static_cast<std::uint64_t>(pos_), out + done, want);
        done += got;
        pos_ += static_cast<std::int64_t>(got);
        if (got < want) break;
        continue;
      }
      if (!fill(pos_)) break;
    }
    const std::size_t avail = static_cast<std::size_t>(win_start_ + win_len_ - pos_);
    const std::size_t take = std::min(avail, n - done);
    std::memcpy(out + done, window_.data() + (pos_ - win_start_), take);
    done += take;
    pos_ += static_cast<std::int64_t>(take);
  }
  return done;
}

bool Input::seek_set(std::int64_t offset) {
  if (offset < 0) return false;
  if (trace_) trace_->push_back(offset);
  pos_ = offset;
  return true;
}

}  // namespace cel
