// The output canvas: one picture file being composed.
//
// The pictures are uncompressed 8-bit bitmaps whose bytes are laid down in
// full and then overwritten pixel by pixel. Doing that on a file stream costs
// a system call for nearly every pixel, so the canvas keeps the pixel array in
// memory and writes the finished file in one go. A picture larger than the
// memory window is kept as bands of rows: a few bands stay in memory, others
// are written to their place in the file and read back when drawn on again,
// so memory stays bounded whatever the picture size. Either way the file
// bytes are the same as if every pixel had been written in place.
//
// Life of one picture: create (opens the file) -> begin (header, colour table,
// blank pixels) -> row()/put() any number of times -> close.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace cel {

class Canvas {
 public:
  static constexpr std::size_t kHeaderBytes = 1078;  // file header, info header, colour table
  static constexpr std::size_t kDefaultWindow = 4u << 20;

  Canvas() = default;
  ~Canvas();
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  // Memory allowed for pixels held at once (at least one row is always held).
  void set_window(std::size_t bytes) { window_ = bytes ? bytes : 1; }
  // Folder the pictures go to; empty means the current folder.
  void set_folder(std::string folder) {
    folder_ = std::move(folder);
    free_asked_ = false;
  }
  // Pictures are composed but no file is made (fuzzing, front ends that take
  // the pixels from the observer). Bands that leave memory are dropped.
  void set_discard(bool discard) { discard_ = discard; }
  // Only pictures larger than the window get a file (in the folder, under
  // their name), as their bands need a place to go; a picture held whole
  // makes none and is taken from the observer (celkit's PNG export).
  void set_file_only_when_banded(bool on) { file_only_when_banded_ = on; }
  // Called on every finished picture before its file is closed.
  void set_observer(std::function<void(const Canvas&)> observer) { observer_ = std::move(observer); }
  // Called by begin() with the size of the picture file about to be made,
  // before anything is written; it may throw to refuse the picture.
  void set_before_begin(std::function<void(std::uint64_t file_bytes)> check) { before_begin_ = std::move(check); }

  // Opens the picture file under its name, emptied; false if it cannot be
  // had. A symbolic link at the name is not followed and anything but a
  // regular file there is refused (nothing is written through either); a
  // file with other hard links gives up its name to a new file, so the
  // other names keep their content. The file is locked until it is closed:
  // another process writing the same picture waits for it.
  bool create(const std::string& name);
  // Starts the picture: the 1078 bytes ahead of the pixel array, and a pixel
  // array of width x height bytes, all 0. Throws a write error, before
  // anything is written, when the file system has not room for the whole
  // file and a reserve.
  void begin(const std::uint8_t* head, int width, int height);
  // Free space kept on the file system beyond each picture.
  static constexpr std::uint64_t kFreeSpaceReserve = 16u << 10;
  // The free space is asked of the file system for the first picture, and
  // again only when the pictures begun since then, this one included, come
  // to more than this share of what was free: on a disk with room to spare
  // a conversion asks once, on one nearly full it asks for every picture.
  // Writers beside this one (other jobs, other programs) can take no more
  // than the rest before it asks again.
  static constexpr std::uint64_t kFreeSpaceShare = 16;
  // Canvas row y (0 = top row), width bytes, writable. y must lie inside.
  std::uint8_t* row(int y) {
    // A picture held whole needs no band lookup (and no division per row).
    if (whole_ != nullptr) return whole_ + static_cast<std::size_t>(height_ - 1 - y) * static_cast<std::size_t>(width_);
    const int band = (height_ - 1 - y) / band_rows_;
    if (band != current_band_) load_band(band);
    return band_data_[current_slot_] +
           static_cast<std::size_t>(y_offset_in_band(y, band)) * static_cast<std::size_t>(width_);
  }
  // For a picture held whole: row y, as row() gives it, and in `step` the
  // distance from a row to the one below it (file rows go bottom up), so
  // that a drawing can walk many rows without asking for each. Null for a
  // picture cut into bands, whose rows must be asked for one at a time.
  std::uint8_t* rows_from(int y, std::ptrdiff_t& step) {
    if (whole_ == nullptr) return nullptr;
    step = -static_cast<std::ptrdiff_t>(width_);
    return row(y);
  }
  // Writes the finished file and closes it. Throws on a short write.
  void close();
  // After a failure: writes what was drawn so far, ignoring errors, and closes.
  void close_quietly() noexcept;
  bool is_open() const { return open_; }

  int width() const { return width_; }
  int height() const { return height_; }
  const std::string& name() const { return name_; }
  // The 1078 bytes ahead of the pixel array: file header, info header and
  // colour table (blue, green, red, 0 per entry).
  const std::uint8_t* head() const { return head_; }
  // The pixel array of a picture held whole (file rows, bottom row first,
  // width bytes each), or null when it is cut into bands.
  const std::uint8_t* pixels() const { return whole_; }
  // The picture has been begun (its file has a header and pixels to write).
  bool begun() const { return bands_ > 0; }
  // The folder the picture files go to ("" = the current folder).
  const std::string& folder() const { return folder_; }
  // The system's error number of the last create or write that failed for
  // the current picture; 0 when none did.
  int error_number() const { return error_number_; }
  // Bands the picture is cut into: 1 when it is held whole in memory.
  std::size_t bands() const { return static_cast<std::size_t>(bands_); }

 private:
  int y_offset_in_band(int y, int band) const {
    // Bands hold file rows; file row j is canvas row height-1-j.
    const int file_row = height_ - 1 - y;
    return file_row - band * band_rows_;
  }
  void load_band(int band);
  void write_band(int slot);
  void write_all(bool quiet);
  void close_file() noexcept;
  bool open_file();
  bool write_at(std::uint64_t offset, const std::uint8_t* data, std::size_t n);

  struct Slot {
    int band = -1;
    bool dirty = false;
    std::uint64_t last_use = 0;
  };

  int fd_ = -1;
  bool open_ = false;
  bool discard_ = false;
  bool file_only_when_banded_ = false;
  std::string folder_;
  std::string name_;
  std::function<void(const Canvas&)> observer_;
  std::function<void(std::uint64_t)> before_begin_;
  std::size_t window_ = kDefaultWindow;

  std::uint8_t head_[kHeaderBytes] = {};
  int width_ = 0;
  int height_ = 0;
  int band_rows_ = 1;
  int bands_ = 0;
  int current_band_ = -1;
  int current_slot_ = 0;
  std::uint64_t clock_ = 0;

  std::vector<std::uint8_t> storage_;      // head + pixels when one band holds all
  std::size_t whole_bytes_ = 0;            // of storage_: head and pixels of the picture held whole
  std::uint8_t* whole_ = nullptr;          // the pixels when one band holds all, else null
  std::vector<std::uint8_t*> band_data_;   // per slot
  std::vector<Slot> slots_;
  std::vector<std::uint8_t> band_on_disk_;  // per band: has been written to the file
  bool failed_ = false;
  int error_number_ = 0;
  // The free space when last asked, and the picture bytes begun since.
  bool free_asked_ = false;
  std::uint64_t free_known_ = 0;
  std::uint64_t begun_since_ = 0;
};

}  // namespace cel
