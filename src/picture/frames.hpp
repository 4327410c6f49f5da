// Descriptor blocks, marker scans, part records and the frame-list writers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "picture/state.hpp"

namespace cel {

// Loads the descriptor block that starts at the current input position.
void load_desc_block(State& st);
// 16-bit word / byte of desc_block; outside the block: "file format error".
std::uint16_t desc_word(const State& st, std::uint32_t offset);
std::uint8_t desc_byte(const State& st, std::uint32_t offset);

enum class Marker {
  Full,        // bytes 0 and 1 zero, bytes 2 and 3 non-zero
  Ending       // bytes 0 and 1 zero, byte 3 non-zero (the ending files' marker)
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

}  // namespace cel
