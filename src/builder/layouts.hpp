// Layout writers: synthetic .CVT files for tests, samples, benchmarks and fuzz seeds.
//
// Low-level writers append one item of the format to a byte buffer (a part
// record, a frame record, a descriptor block, a palette group list, a cell
// block with its filler up to a multiple of 4 from the file start). The file
// writers, one per family, take a plain description with usable defaults and
// return a complete, well-formed file; they throw std::invalid_argument when
// the description cannot be laid out as the family's reader expects (a marker
// group missing, a cell block whose length field would be misread, items that
// collide at fixed offsets). Files with damage beyond the options offered are
// made by patching the returned bytes or by assembling the low-level pieces.
//
// All multi-byte fields are little-endian.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "encode/cell_encoder.hpp"

namespace celb {

// The cell encoder is the converter library's own (celkit's importer codes
// with it too); the builder names it as its own for brevity.
using cel::encode::Bytes;
using cel::encode::CellEncoder;
using cel::encode::coded_length;
using cel::encode::decode_reference;
using cel::encode::encode_cells;
using cel::encode::encode_cells_plain;

// ---------------------------------------------------------------- byte buffer

void put8(Bytes& b, uint8_t v);
void put16(Bytes& b, uint16_t v);
void put32(Bytes& b, uint32_t v);
void put_bytes(Bytes& b, std::span<const uint8_t> bytes);
void fill(Bytes& b, std::size_t count, uint8_t value = 0);
// Filler up to the next multiple of 4 counted from the buffer's start.
void pad4(Bytes& b, uint8_t value = 0);
// Filler up to `offset`; throws std::invalid_argument when the buffer is already past it.
void pad_to(Bytes& b, std::size_t offset, uint8_t value = 0);

// Overwrites bytes from an offset on, growing the buffer with zeros if needed:
//   at(file, 12).put16(0x8000).put16(0);
class Patch {
 public:
  Patch(Bytes& b, std::size_t offset) : b_(b), pos_(offset) {}
  Patch& put8(uint8_t v);
  Patch& put16(uint16_t v);
  Patch& put32(uint32_t v);
  Patch& put_bytes(std::span<const uint8_t> bytes);

 private:
  Bytes& b_;
  std::size_t pos_;
};
inline Patch at(Bytes& b, std::size_t offset) { return Patch(b, offset); }

// Writes the bytes to a file; throws std::runtime_error when that fails.
void write_file(const std::filesystem::path& path, std::span<const uint8_t> bytes);

// ---------------------------------------------------------------- shared pieces

using Palette = std::array<uint16_t, 256>;  // 5-5-5 colour words
using Group = std::array<uint8_t, 4>;       // one 4-byte group of a scan or a palette group list

// Marker group of the finale and option files: bytes 0 and 1 zero, bytes 2 and 3 non-zero.
bool is_marker(const Group& g);
// Marker group of the ending files: bytes 0 and 1 zero, byte 3 non-zero (byte 2 free).
bool is_ending_marker(const Group& g);

// One 12-byte part record. attr: sub-palette in the low byte; 0x100 vertical
// flip, 0x200 horizontal flip.
struct Part {
  int16_t x = 0, y = 0;
  uint8_t page = 0, cell = 0;  // cell: high nibble row, low nibble column
  uint16_t w = 0, h = 0;
  uint16_t attr = 0;
};

struct Frame {
  std::vector<Part> parts{};
  uint8_t head_fill = 0;  // the unread bytes of the frame record's head
};

// One cell block: either the bytes it decodes to (coded by encode_cells), or,
// when `coded` is not empty, a finished block (length field and coded data,
// e.g. from CellEncoder::finish) written as it stands.
struct CellBlock {
  Bytes output{};
  Bytes coded{};
};
Bytes finished_block(const CellBlock& cells);

void put_part(Bytes& b, const Part& p);
// Frame record: part count byte, 11 head bytes, the part records.
void put_frame_record(Bytes& b, const Frame& f);
// A frame list followed by its frame records, appended to a block under
// construction; entry offsets count from the block's start (the buffer's
// start). The list ends with an entry holding `list_end`. Returns the list's offset.
uint16_t put_frame_list(Bytes& block, const std::vector<Frame>& frames, uint16_t list_end = 0,
                        uint16_t entry_pad = 0);

void put_palette(Bytes& b, const Palette& p);  // 512 bytes
void put_words(Bytes& b, std::span<const uint16_t> words);
// Palette groups: the colours two by two, no stop group (an odd count gets a
// last group with second word 0, which is then the stop group).
void put_palette_groups(Bytes& b, std::span<const uint16_t> colours);
// A stop group: a second colour word of 0.
void put_stop_group(Bytes& b, uint16_t first_word = 0);
// A raw page of page_size bytes: the pixels, padded with zeros (throws if longer).
void put_raw_page(Bytes& b, std::span<const uint8_t> pixels, std::size_t page_size = 16384);
// A cell block at the end of the file, then filler up to a multiple of 4 from the file start.
void put_cell_block(Bytes& file, const CellBlock& cells, uint8_t filler = 0);

// A descriptor block: 8 leading bytes, size word S at 8 (block length - 4),
// frame-list offset at 12, the frame list from 16 and the frame records after
// it. Offsets count from the block start.
struct DescBlock {
  std::vector<Frame> frames{};
  uint16_t list_end = 0;    // offset word of the entry that ends the list
  uint16_t entry_pad = 0;   // the unread second word of every list entry
  uint16_t frames_at = 0;   // non-zero: frame records from this offset (>= 16), the list after them
  uint8_t leading = 0;      // value of the 8 leading bytes
  std::optional<uint16_t> size_word{};  // written instead of the real S
  Bytes tail{};             // extra bytes at the end of the block, inside S
};
Bytes desc_block(const DescBlock& d);

// ---------------------------------------------------------------- portraits

// One frame set of the chain. A set without frames gets check offset = end
// offset and no cell block.
struct FrameSet {
  std::vector<Frame> frames{};  // frame records with a 16-bit part count
  CellBlock cells{};
  int filler_groups = 0;      // filler groups after this set's cell block
  uint16_t filler_word = 0;   // bytes 2 and 3 of each filler group
  std::optional<uint32_t> next{}, end{}, check{};  // written instead of the computed header fields
};

struct PortraitFile {
  uint32_t palette_offset = 63800;  // the kind's two offsets (these are kind 0's)
  uint32_t cells_offset = 66088;
  Palette palette{};
  std::vector<FrameSet> sets{};
  uint32_t chain_end = 0x100000;  // next offset of the header that follows the last set
};
Bytes portrait_file(const PortraitFile& f);

// ---------------------------------------------------------------- finale

// A palette group list and the cell block right after it, whose length field
// is the list's stop group (so its coded length must stay below 65536, unless
// the list holds all 256 colours).
struct PalettedBlock {
  std::vector<uint16_t> colours{};  // up to 256, second word of each pair non-zero
  CellBlock cells{};
};

struct FinaleFile {
  PalettedBlock picture0{};         // pages 0-5 of the 352 x 256 picture 000
  PalettedBlock hidden1{}, hidden2{};  // decoded, never shown
  std::vector<Group> groups_before_marker1{};
  Group marker1 = {0, 0, 0x11, 0x11};  // first 4 bytes of the 128 + 16384 raw stretch
  Bytes stretch1{};                 // the rest of that stretch, padded with zeros
  PalettedBlock picture1{};         // picture 001
  DescBlock frames{};
  std::vector<Group> groups_before_marker2{};
  std::vector<uint16_t> frame_colours = {0x0000, 0x0101};  // must begin with a marker group
  CellBlock frame_cells1{}, frame_cells2{};
  Bytes stretch2{};                 // 8192 raw bytes, padded with zeros
  PalettedBlock picture2{};         // picture 002
};
Bytes finale_file(const FinaleFile& f);

// ---------------------------------------------------------------- morning screen

// Descriptor block at 0 whose last four bytes are the palette's first four
// (the palette lies at S), raw 4-bit pages from 9916.
struct MorningFile {
  DescBlock frames{};
  Palette palette{};
  Bytes pages{};  // up to 32768 bytes (4-bit pages 0 to 3), padded with zeros
};
Bytes morning_file(const MorningFile& f);

// ---------------------------------------------------------------- option screen

struct OptionFile {
  DescBlock frames{};
  std::vector<Group> groups_before_marker{};
  std::vector<uint16_t> sub_palettes = {0x0000, 0x0101};  // 23 x 16 words at most; begins with a marker group
  CellBlock cells1{}, cells2{};
};
Bytes option_file(const OptionFile& f);

// ---------------------------------------------------------------- background

struct BackgroundFile {
  Palette palette{};
  std::array<Bytes, 5> pages{};  // 16384 bytes each at most, padded with zeros
  uint8_t gap_fill = 0;        // the 32 unread bytes after the palette
  Bytes trailer{};             // unread bytes after the last page
};
Bytes background_file(const BackgroundFile& f);

// ---------------------------------------------------------------- command menu

struct MenuSection {
  std::vector<uint16_t> colours{};  // up to 64 colour words
  CellBlock cells1{}, cells2{};
  std::vector<Frame> frames{};
  uint16_t list_end = 0;
};

struct MenuGroup {
  Palette palette{};
  Bytes page{};  // group A: up to 16384 bytes, group B: up to 8192
  std::vector<Frame> frames{};
  uint16_t list_end = 0;
};

struct CommandMenuFile {
  std::array<MenuSection, 14> sections{};
  MenuGroup group_a{}, group_b{};
};

namespace menu {
constexpr uint32_t kSectionBlock = 0, kSectionBlockSize = 36864;
constexpr uint32_t kSectionPalettes = 36796;
constexpr uint32_t kSectionCells = 40712;
constexpr uint32_t kGroupBBlock = 276364, kGroupBPalette = 277008;
constexpr uint32_t kGroupABlock = 284504, kGroupAPalette = 285424;
constexpr uint32_t kGroupAPage = 310176, kGroupBPage = 334752;
constexpr uint32_t kGroupBlockSize = 920;
constexpr uint32_t kFileSize = kGroupBPage + 8192;
}  // namespace menu

Bytes command_menu_file(const CommandMenuFile& f);

// ---------------------------------------------------------------- ending

struct ColumnPicture {
  Palette palette{};
  CellBlock cells{};
};

struct EndingFile {
  bool job_layout = false;  // the layout of kind 65: no frames, one page-column picture
  DescBlock frames{};       // written in both layouts, read by the frame layout only
  std::vector<Group> groups_before_marker1{};
  // 128-byte records of 64 words (padded); every record's first word below
  // 256, the first record beginning with an ending marker group.
  std::vector<uint16_t> sub_palettes = {0x0000, 0x0100};
  CellBlock frame_cells1{}, frame_cells2{}, frame_cells3{};
  DescBlock passed_block{}; // descriptor block 2, read past
  std::vector<Group> groups_before_marker2{};
  Palette screen_palette = {0x0000, 0x0100};  // must begin with an ending marker group
  Bytes screen_pages{};     // up to 5 x 16384 bytes, padded with zeros
  std::array<ColumnPicture, 4> pictures{};  // the job layout uses pictures[0] only
};
Bytes ending_file(const EndingFile& f);

}  // namespace celb
