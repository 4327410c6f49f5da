// The shared picture machinery: byte-order input, the bitmap writer, the cell
// decoder, the palette group loader, the part blitter, descriptor blocks and
// frame lists, and the page-grid writers. Every routine works on the one
// State of the conversion.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "picture/error.hpp"
#include "picture/state.hpp"

namespace cel {

// ---- failures tied to the input ------------------------------------------
[[noreturn]] void fail_eof(const State& st);     // "unexpected end of file![path]\n"
[[noreturn]] void fail_format(const State& st);  // "file format error![path]\n"

// ---- byte order (bmp.cpp) -------------------------------------------------
// Two bytes, little-endian; a missing byte counts as -1 in the arithmetic.
std::uint16_t get_word(State& st);
// Four bytes, little-endian, of which only the first three count (24 bits).
std::int32_t get_long(State& st);
void put_word(std::uint8_t*& out, std::uint16_t w);
void put_long(std::uint8_t*& out, std::uint32_t v);
// Reads exactly n bytes or stops with "unexpected end of file".
void read_exact(State& st, void* dst, std::size_t n);

// ---- the bitmap (bmp.cpp) -------------------------------------------------
// Colour-table entry (blue, green, red, 0) of a 5-5-5 colour word.
void colour_entry(std::uint16_t word, std::uint8_t out[4]);
// Writes "prefix" and "000.bmp" into out_name (prefix: five characters).
void set_name_prefix(State& st, const char* prefix);
// The same with the prefix taken from five characters of a kind name, at
// the positions given, capital letters lowered.
void set_kind_prefix(State& st, const char* kind_name, const int (&from)[5]);
// Reads `count` colour words (little-endian) into palette entries 0 on, or
// stops with "unexpected end of file".
void read_colours(State& st, int count);
// Copies `count` colour words stored at `bytes` into palette entries from `first` on.
void copy_colours(State& st, int first, const std::uint8_t* bytes, int count);
// Writes picture number n into positions 5, 6 and 7 of out_name.
void set_picture_number(State& st, int n);
// Highest picture number the name can carry (its first digit stays printable).
inline constexpr int kMaxPictureNumber = 7899;
// Creates out_fp under out_name, or stops with "file create error![name]".
void create_picture(State& st);
// Lays down the whole blank picture of canvas_w x canvas_h with the palette.
void begin_bmp(State& st);
// Finishes and closes out_fp.
void close_picture(State& st);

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

// Tells a watcher, if any, of an item of the file's layout: its absolute
// offset and its size in bytes.
inline void note_item(State& st, const char* what, std::int64_t offset, std::int64_t size) {
  if (st.watcher) st.watcher->item(what, offset, size);
}

// ---- cell stream decoder (cells.cpp) ---------------------------------------
void decode_cells(State& st);

// ---- palette group loader (palette_groups.cpp) -----------------------------
void load_palette_groups(State& st);

// ---- part blitter (blit.cpp) -----------------------------------------------
void draw_part(State& st, std::int16_t page_no, std::uint16_t src, std::uint16_t attr);
// Source offset of a source cell byte: (c >> 4) * 1024 + (c & 15) * 8.
inline std::uint16_t source_offset(std::uint8_t cell) {
  return static_cast<std::uint16_t>((cell >> 4) * 1024 + (cell & 15) * 8);
}

// ---- descriptor blocks and frame lists (frames.cpp) ------------------------
// Loads the descriptor block that starts at the current input position.
void load_desc_block(State& st);
// 16-bit word / byte of desc_block; outside the block: "file format error".
std::uint16_t desc_word(const State& st, std::uint32_t offset);
std::uint8_t desc_byte(const State& st, std::uint32_t offset);

enum class Marker {
  Full,        // bytes 0 and 1 zero, bytes 2 and 3 non-zero
  IgnoreByte2  // bytes 0 and 1 zero, byte 3 non-zero
};
enum class ScanInto {
  Nowhere,   // groups are read and dropped
  SameFour,  // every group over the same four bytes of dst
  Sequence   // group k at dst + 4k while it fits, later groups dropped
};
// Reads 4-byte groups until a marker group and leaves the input on it.
void scan_to_marker(State& st, Marker marker, ScanInto into = ScanInto::Nowhere,
                    std::uint8_t* dst = nullptr, std::size_t capacity = 0);

// A 12-byte part record, as frame records (and portrait frames) hold them.
struct PartRecord {
  std::int16_t x, y;            // top-left pixel, relative to the frame origin
  std::uint8_t page_no;         // logical texture page
  std::uint8_t cell;            // source cell: high nibble row, low nibble column
  std::uint8_t width_byte;      // the low bytes of the size words, which most
  std::uint8_t height_byte;     //   readers take alone
  std::uint16_t width_word, height_word;
  std::uint16_t attr;           // sub-palette in the low byte, flips in the high byte
  std::uint8_t sub_palette() const { return static_cast<std::uint8_t>(attr & 0xFF); }
  std::uint8_t flips() const { return static_cast<std::uint8_t>(attr >> 8); }
};
PartRecord part_record(const std::uint8_t* rec);
inline constexpr std::uint32_t kPartRecordBytes = 12;
// The first part record of the frame record at `frame` in desc_block, with
// its part count; the count byte and every record must lie in the block.
const std::uint8_t* frame_records(const State& st, std::uint32_t frame, unsigned& count);

// Walks the frame list whose offset is the word at 12 of desc_block, up to
// the first entry whose frame offset, taken as signed, is below 16 (so every
// offset from 0x8000 up ends it too): the lists the morning-screen,
// option-screen and ending converters walk themselves. Calls `frame` with
// each frame record's offset and its picture number, counting from
// `first_number`; returns the number that follows the last frame.
int walk_signed_frame_list(State& st, int first_number,
                           const std::function<void(std::uint16_t frame, int number)>& frame);

void write_frames_fixed(State& st, std::int16_t first_number, std::uint16_t list_pos);
std::int16_t write_frames(State& st, std::int16_t first_number, std::uint16_t list_pos,
                          std::int16_t x_off, std::int16_t y_off);

// ---- page-grid writers (page_grid.cpp) -------------------------------------
void write_page_columns(State& st, std::int16_t width);
void write_screen_pages(State& st, std::int16_t width, std::int16_t half_height);

}  // namespace cel
