// The state of one conversion: the variables every routine of the converter
// reads and updates, and the page table in which all picture work happens.
// main owns the one instance of a run; nothing else is shared, so two
// conversions can run side by side in one process.
#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "picture/canvas.hpp"
#include "picture/input.hpp"

namespace cel {

inline constexpr int kTexturePages = 19;           // pages 0..18
inline constexpr int kPageTableEntries = 20;       // pages + unpack_buf
inline constexpr int kUnpackEntry = 19;
inline constexpr std::size_t kPageBytes = 16384;   // 128 x 128
inline constexpr std::size_t kUnpackBytes = 26624;  // cell decoder output buffer
inline constexpr std::size_t kNameBytes = 24;       // 23 characters and a zero byte

// How a picture number from 1000 on is written into out_name.
enum class PictureNumbers : std::uint8_t {
  // celdump's: the first of the three digits goes on past '9' (":00" for
  // 1000) where the system takes such names; four digits where it does not
  // (Windows).
  Native,
  // Four digits on every system ("1000"): names that every system takes,
  // none two that differ only by case (celkit's).
  FourDigits,
};

// Facts about the pictures of a conversion, for front ends that record
// metadata (frame origins, the parts of every sprite frame, the items of the
// file's layout). celdump itself sets none.
struct PartFacts {
  int page_no;
  int src_x, src_y;  // top-left source pixel in the page
  int x, y, w, h;    // destination rectangle on the canvas
  bool vflip, hflip;
  int sub_palette;
  bool four_bit;
};
class PictureWatcher {
 public:
  virtual ~PictureWatcher() = default;
  // The canvas point on which a frame's (0, 0) falls, for the current picture.
  virtual void origin(int x, int y) { (void)x, (void)y; }
  virtual void part(const PartFacts& facts) { (void)facts; }
  // A frame list or a frame set begins ("frame list", "frame set"): the
  // sprite frames drawn until the next one belong to it, in drawing order.
  virtual void sequence(const char* what) { (void)what; }
  // The picture being drawn is put together from whole 8-bit pages, as page
  // columns (columns = true) or as screen pages.
  virtual void page_layout(bool columns) { (void)columns; }
  // The picture being drawn takes the file's sub-palette `sub_palette` as
  // its 16-colour bank `bank` (colours 16 * bank on), for the families that
  // pack the sub-palettes a frame uses into banks.
  virtual void bank(int bank, int sub_palette) { (void)bank, (void)sub_palette; }
  // An item of the file's layout as the reader meets it: what it is, its
  // absolute offset in the file and its size in bytes.
  virtual void item(const char* what, std::int64_t offset, std::int64_t size) {
    (void)what, (void)offset, (void)size;
  }

  // Tracing, for front ends that follow picture pixels back to file bytes
  // (celkit's importer): where the bytes of the pages come from, and which
  // page byte every pixel a part or a page grid covers shows. The calls
  // below are made only while traces() is true; they cost a call per pixel.
  virtual bool traces() const { return false; }
  // n bytes at dst were read from the file from `offset` on (dst may lie
  // outside the pages: every block read is reported).
  virtual void bytes_read(const std::uint8_t* dst, std::size_t n, std::int64_t offset) {
    (void)dst, (void)n, (void)offset;
  }
  // n bytes at dst (in a page) are the output bytes from `index` on of the
  // cell block whose length field lies at file offset `block`.
  virtual void page_decoded(const std::uint8_t* dst, std::size_t n, std::int64_t block, std::uint32_t index) {
    (void)dst, (void)n, (void)block, (void)index;
  }
  // n bytes were copied from src to dst, both in pages.
  virtual void page_copied(const std::uint8_t* dst, const std::uint8_t* src, std::size_t n) {
    (void)dst, (void)src, (void)n;
  }
  // Palette entries first .. first + count - 1 were taken from the colour
  // words stored at `bytes` (a page, a buffer a block read filled, or a
  // constant).
  virtual void palette_copied(int first, const std::uint8_t* bytes, int count) { (void)first, (void)bytes, (void)count; }
  // Canvas pixel (x, y) of the picture being drawn is covered by the page
  // byte at `byte`: its low half (nibble 1), its high half (nibble 2) or the
  // whole byte (nibble 0), drawn plus `shift` (mod 256) when it is not 0 (a
  // part), or drawn as it is, 0 included (`grid`: a page grid). Parts are
  // reported in drawing order, so the last opaque one is what shows.
  virtual void pixel_source(int x, int y, const std::uint8_t* byte, int nibble, int shift, bool grid) {
    (void)x, (void)y, (void)byte, (void)nibble, (void)shift, (void)grid;
  }
};

struct State {
  char out_name[kNameBytes] = {};
  // The data file being read and the picture being written. Not stdio
  // streams: a windowed reader of the file and the canvas that composes the
  // picture and owns its file.
  Input in_fp;
  Canvas out_fp;
  std::string in_path;  // the input path as shown in messages, e.g. "D_PLBARO.CVT"

  std::uint16_t palette[256] = {};
  // page[0..18]: texture pages of 16384 bytes; page[19]: unpack_buf.
  std::array<std::uint8_t*, kPageTableEntries> page = {};
  std::int16_t next_page = 0;
  std::int16_t packed4 = 0;
  std::uint8_t lz_ring[1024] = {};
  std::int16_t canvas_w = 0;
  std::int16_t canvas_h = 0;
  // Destination and size of the part being drawn: draw_part takes them from
  // the part it is given and draws from these.
  std::int16_t part_x = 0;
  std::int16_t part_y = 0;
  std::int16_t part_w = 0;
  std::int16_t part_h = 0;
  std::vector<std::uint8_t> desc_block;
  PictureWatcher* watcher = nullptr;  // not owned; null when nobody listens
  PictureNumbers numbers = PictureNumbers::Native;

  std::uint8_t* unpack_buf() const { return page[kUnpackEntry]; }

  // Allocates the 20 buffers of the page table; false if any is missing.
  bool allocate_pages();
  void release_pages();

  State() = default;
  ~State() { release_pages(); }
  State(const State&) = delete;
  State& operator=(const State&) = delete;

 private:
  // All 20 buffers in one zeroed block (see allocate_pages).
  struct Release {
    void operator()(std::uint8_t* p) const { std::free(p); }
  };
  std::unique_ptr<std::uint8_t, Release> storage_;
};

// Tells a watcher, if any, the frame origin of the picture being drawn.
inline void note_origin(State& st, int x, int y) {
  if (st.watcher) st.watcher->origin(x, y);
}

// Tells a watcher, if any, that a frame list or frame set begins.
inline void note_sequence(State& st, const char* what) {
  if (st.watcher) st.watcher->sequence(what);
}

// Tells a watcher, if any, how the full-screen picture being drawn is laid out.
inline void note_page_layout(State& st, bool columns) {
  if (st.watcher) st.watcher->page_layout(columns);
}

// Tells a watcher, if any, which sub-palette fills a bank of the picture being drawn.
inline void note_bank(State& st, int bank, int sub_palette) {
  if (st.watcher) st.watcher->bank(bank, sub_palette);
}

// Tells a watcher, if any, of an item of the file's layout: its absolute
// offset and its size in bytes.
inline void note_item(State& st, const char* what, std::int64_t offset, std::int64_t size) {
  if (st.watcher) st.watcher->item(what, offset, size);
}

// True when a watcher follows pixels back to file bytes.
inline bool tracing(const State& st) { return st.watcher != nullptr && st.watcher->traces(); }

}  // namespace cel
