// Cell block encoder: makes the compressed texture blocks of the .CVT files.
//
// A cell block is a 4-byte length field (24-bit little-endian count L of
// coded bytes, then one byte the reader ignores) followed by L coded bytes:
// groups of one flag byte (bits used from the least significant up, 1 = code)
// and up to eight items. An item is a literal byte or one of three codes:
//
//   0LLLLLPP q   ring copy:   LLLLL + 3 bytes (3..34) from the 1024-byte ring at PP*256 + q
//   10LLDDDD     near copy:   LL + 2 bytes (2..5), each the byte DDDD (0..15) back in the output
//   11NNNNNN ... literal run: NNNNNN + 8 bytes (8..71) that follow the code byte
//
// The ring starts zeroed with its write position at 990; every output byte is
// stored there. A near copy that reaches before the block's first byte reads 0.
//
// Two ways in: CellEncoder emits each item form on request (for callers that
// need a particular coding), encode_cells compresses a whole byte stream by
// itself. Both keep a decoder's view of the output, so a caller can see what a
// block decodes to without running a converter. celkit's importer codes the
// blocks it rewrites with it; the test input builder makes its blocks with it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace cel::encode {

using Bytes = std::vector<uint8_t>;

class CellEncoder {
 public:
  static constexpr int kRingSize = 1024;
  static constexpr uint16_t kRingStart = 990;

  // One literal item.
  void literal(uint8_t value);
  // A ring copy of len bytes (3..34) from ring position ring_pos (0..1023).
  void ring_copy(uint16_t ring_pos, int len);
  // A near copy of len bytes (2..5), each taken distance (0..15) bytes back.
  // Distance 0 names the byte being produced; the tracked output takes it as 0.
  void near_copy(int distance, int len);
  // A literal run of 8..71 bytes.
  void literal_run(std::span<const uint8_t> bytes);

  // The fourth byte of the length field, which the reader ignores (default 0).
  void set_length_top_byte(uint8_t value) { top_byte_ = value; }
  // Write this value (low 24 bits) into the length field instead of the real
  // count of coded bytes, e.g. 0 or a count shorter or longer than the data.
  void set_length(uint32_t value) { length_ = value; }

  // What a decoder outputs for the items so far.
  const Bytes& output() const { return out_; }
  // The ring as a decoder holds it now, and where its next byte goes.
  const std::array<uint8_t, kRingSize>& ring() const { return ring_; }
  uint16_t ring_position() const { return ring_pos_; }
  // Coded bytes so far (flag bytes and items, without the length field).
  std::size_t coded_size() const { return coded_.size(); }

  // The whole block: length field and coded data, no filler after it.
  Bytes finish() const;

 private:
  void begin_item(bool is_code);
  void emit(uint8_t value);

  Bytes coded_;
  std::size_t flag_at_ = 0;
  int items_in_group_ = 8;  // 8 = no open group
  std::array<uint8_t, kRingSize> ring_{};
  uint16_t ring_pos_ = kRingStart;
  Bytes out_;
  std::optional<uint32_t> length_;
  uint8_t top_byte_ = 0;
};

// One coded item: its form, its coded bytes (without the flag bit it takes)
// and how many output bytes it gives.
struct CodedItem {
  enum Form : uint8_t { Literal, RingCopy, NearCopy, LiteralRun } form = Literal;
  Bytes coded;
  uint32_t out_len = 0;
};

// The greedy compressor's items for output bytes [from, to) of a block
// whose whole output is `stream`: bytes before `from` serve as history for
// ring and near copies, exactly as the decoder would hold them.
std::vector<CodedItem> greedy_items(std::span<const uint8_t> stream, std::size_t from, std::size_t to);
// The same with the fewest coded bytes (flag bits counted): a shortest path
// over the output positions, each step one item. Slower than the greedy
// choice; used where bytes are scarce (re-coding a block in place).
std::vector<CodedItem> tight_items(std::span<const uint8_t> stream, std::size_t from, std::size_t to);

// A finished block that decodes to exactly `data`, compressed greedily with
// ring copies, near copies and literal runs.
Bytes encode_cells(std::span<const uint8_t> data);

// The same coded with tight_items: the fewest bytes the four forms allow
// (within the search's limits).
Bytes encode_cells_tight(std::span<const uint8_t> data);

// A finished block that decodes to `data` without any copies: literal runs
// of up to 71 bytes, single literals for a tail shorter than 8. Its coded
// length is about data.size() * 1.015, whatever the content.
Bytes encode_cells_plain(std::span<const uint8_t> data);

// The coded length L held in a finished block's length field.
uint32_t coded_length(std::span<const uint8_t> block);

// A plain decoder of one block (length field first), used to check the
// encoder. Bytes missing past the end of `block` read as 255 (a missing
// second byte of a ring copy as -1), as a reader at the end of a file would.
Bytes decode_reference(std::span<const uint8_t> block);

}  // namespace cel::encode
