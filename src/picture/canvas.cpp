// The output canvas. A picture whose pixel array fits the window is kept whole
// in memory, right behind its 1078 header bytes, and leaves in one write.
// A larger one is cut into bands of file rows; four bands are held, the least
// recently used one goes to its place in the file when another is needed, and
// is read back if it is drawn on again. Bands never touched are written as
// zeros at the end, so the file always comes out complete.
#include "picture/canvas.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "picture/fault.hpp"
#include "picture/file_io.hpp"
#include "picture/pixel_kernels.hpp"
#include "platform/files.hpp"

namespace cel {

namespace {

constexpr int kSlots = 4;

}  // namespace

Canvas::~Canvas() { close_quietly(); }

bool Canvas::create(const std::string& name) {
  if (open_) close_quietly();
  name_ = name;
  failed_ = false;
  error_number_ = 0;
  width_ = height_ = bands_ = 0;
  whole_ = nullptr;
  if (discard_ || file_only_when_banded_) {
    open_ = true;
    return true;
  }
  return open_file();
}

bool Canvas::open_file() {
  const std::string path = folder_.empty() ? name_ : folder_ + "/" + name_;
  fd_ = platform::open_picture(path, error_number_);
  open_ = fd_ >= 0;
  return open_;
}

void Canvas::begin(const std::uint8_t* head, int width, int height) {
  std::memcpy(head_, head, kHeaderBytes);
  width_ = std::max(width, 0);
  height_ = std::max(height, 0);
  const std::size_t w = static_cast<std::size_t>(width_);
  const std::size_t pixels = w * static_cast<std::size_t>(height_);
  const std::uint64_t file_bytes = kHeaderBytes + static_cast<std::uint64_t>(pixels);
  if (before_begin_) before_begin_(file_bytes);
  if (!discard_ && fd_ >= 0) {
    const std::uint64_t need = file_bytes + kFreeSpaceReserve;
    if (!free_asked_ || begun_since_ + need > free_known_ / kFreeSpaceShare) {
      // A file system that cannot say counts as one with room.
      if (!platform::free_space(fd_, free_known_)) free_known_ = std::numeric_limits<std::uint64_t>::max();
      free_asked_ = true;
      begun_since_ = 0;
      if (free_known_ < need) {
        failed_ = true;
        error_number_ = ENOSPC;
        fail(FaultKind::Write);
      }
    }
    begun_since_ += file_bytes;
  }
  band_data_.clear();
  slots_.clear();
  band_on_disk_.clear();
  clock_ = 0;
  whole_ = nullptr;
  if (pixels <= window_) {
    // The whole file in one buffer: header, then the pixel array. Room for
    // a picture of the default window is reserved once (memory not written
    // costs nothing), so that pictures of growing sizes do not each move to
    // fresh memory and fault its pages in again; the buffer stays from one
    // picture to the next, so a conversion's pictures take the same pages.
    // The pixels are cleared here, in wide stores over memory the last
    // picture left in the cache, so that drawing needs no test of what a
    // row holds.
    storage_.reserve(kHeaderBytes + std::min(window_, kDefaultWindow));
    if (storage_.size() < kHeaderBytes + pixels) storage_.resize(kHeaderBytes + pixels);
    whole_bytes_ = kHeaderBytes + pixels;
    std::memcpy(storage_.data(), head_, kHeaderBytes);
    pixel_kernels().clear(storage_.data() + kHeaderBytes, pixels);
    band_rows_ = std::max(height_, 1);
    bands_ = 1;
    band_data_.push_back(storage_.data() + kHeaderBytes);
    whole_ = band_data_[0];
    slots_.push_back(Slot{0, true, 0});
    current_band_ = 0;
    current_slot_ = 0;
    return;
  }
  if (file_only_when_banded_ && !discard_ && fd_ < 0 && !open_file()) {
    failed_ = true;
    fail(FaultKind::Create, name_);
  }
  const std::size_t band_bytes = std::max<std::size_t>(window_ / kSlots, w);
  band_rows_ = static_cast<int>(std::min<std::size_t>(band_bytes / w, static_cast<std::size_t>(height_)));
  bands_ = (height_ + band_rows_ - 1) / band_rows_;
  const std::size_t slot_bytes = static_cast<std::size_t>(band_rows_) * w;
  storage_.clear();
  storage_.assign(slot_bytes * kSlots, 0);
  for (int i = 0; i < kSlots; ++i) {
    band_data_.push_back(storage_.data() + slot_bytes * static_cast<std::size_t>(i));
    slots_.push_back(Slot{});
  }
  band_on_disk_.assign(static_cast<std::size_t>(bands_), 0);
  current_band_ = -1;
  current_slot_ = 0;
}

bool Canvas::write_at(std::uint64_t offset, const std::uint8_t* data, std::size_t n) {
  if (discard_ || fd_ < 0) return true;
  // A write that takes nothing without saying why has met a full device
  // (cel::write_at says ENOSPC then).
  if (cel::write_at(fd_, offset, data, n)) return true;
  error_number_ = errno;
  return false;
}

void Canvas::write_band(int slot) {
  Slot& s = slots_[static_cast<std::size_t>(slot)];
  if (s.band < 0 || !s.dirty) return;
  const std::size_t w = static_cast<std::size_t>(width_);
  const int first_row = s.band * band_rows_;
  const int rows = std::min(band_rows_, height_ - first_row);
  const std::uint64_t offset = kHeaderBytes + static_cast<std::uint64_t>(first_row) * w;
  if (!write_at(offset, band_data_[static_cast<std::size_t>(slot)], static_cast<std::size_t>(rows) * w)) {
    failed_ = true;
    fail(FaultKind::Write);
  }
  band_on_disk_[static_cast<std::size_t>(s.band)] = 1;
  s.dirty = false;
}

void Canvas::load_band(int band) {
  ++clock_;
  for (int i = 0; i < static_cast<int>(slots_.size()); ++i) {
    if (slots_[static_cast<std::size_t>(i)].band == band) {
      current_band_ = band;
      current_slot_ = i;
      slots_[static_cast<std::size_t>(i)].last_use = clock_;
      slots_[static_cast<std::size_t>(i)].dirty = true;
      return;
    }
  }
  int victim = 0;
  for (int i = 1; i < static_cast<int>(slots_.size()); ++i) {
    if (slots_[static_cast<std::size_t>(i)].last_use < slots_[static_cast<std::size_t>(victim)].last_use) victim = i;
  }
  write_band(victim);
  const std::size_t w = static_cast<std::size_t>(width_);
  const int first_row = band * band_rows_;
  const std::size_t bytes = static_cast<std::size_t>(std::min(band_rows_, height_ - first_row)) * w;
  std::uint8_t* data = band_data_[static_cast<std::size_t>(victim)];
  if (band_on_disk_[static_cast<std::size_t>(band)] && !discard_ && fd_ >= 0) {
    const std::uint64_t offset = kHeaderBytes + static_cast<std::uint64_t>(first_row) * w;
    const std::size_t got = read_at(fd_, offset, data, bytes);
    std::memset(data + got, 0, bytes - got);
  } else {
    std::memset(data, 0, bytes);
  }
  slots_[static_cast<std::size_t>(victim)] = Slot{band, true, clock_};
  current_band_ = band;
  current_slot_ = victim;
}

void Canvas::write_all(bool quiet) {
  if (bands_ == 1) {
    if (!write_at(0, storage_.data(), whole_bytes_) && !quiet) fail(FaultKind::Write);
    return;
  }
  try {
    for (int i = 0; i < static_cast<int>(slots_.size()); ++i) write_band(i);
  } catch (const Fault&) {
    if (!quiet) throw;
    return;
  }
  // Bands never written: zeros, in pieces of at most one band.
  const std::size_t w = static_cast<std::size_t>(width_);
  std::vector<std::uint8_t> zeros(static_cast<std::size_t>(band_rows_) * w, 0);
  for (int b = 0; b < bands_; ++b) {
    if (band_on_disk_[static_cast<std::size_t>(b)]) continue;
    const int first_row = b * band_rows_;
    const std::size_t bytes = static_cast<std::size_t>(std::min(band_rows_, height_ - first_row)) * w;
    if (!write_at(kHeaderBytes + static_cast<std::uint64_t>(first_row) * w, zeros.data(), bytes)) {
      if (quiet) return;
      fail(FaultKind::Write);
    }
    band_on_disk_[static_cast<std::size_t>(b)] = 1;
  }
  if (!write_at(0, head_, kHeaderBytes) && !quiet) fail(FaultKind::Write);
}

void Canvas::close_file() noexcept {
  if (fd_ >= 0) platform::close(fd_);
  fd_ = -1;
  open_ = false;
}

void Canvas::close() {
  if (!open_) return;
  try {
    if (observer_) observer_(*this);
    write_all(false);
  } catch (...) {
    close_file();
    throw;
  }
  close_file();
  if (storage_.size() > kDefaultWindow + kHeaderBytes) {
    storage_.clear();
    storage_.shrink_to_fit();
  }
}

void Canvas::close_quietly() noexcept {
  if (!open_) return;
  if (!failed_ && bands_ > 0) {
    try {
      write_all(true);
    } catch (...) {
    }
  }
  close_file();
}

}  // namespace cel
