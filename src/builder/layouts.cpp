// Layout writers for the seven families of .CVT files.
//
// Traps the writers take care of:
// - a cell block ends with filler to a multiple of 4 counted from the file
//   start, not from the block start, so blocks are always appended to the
//   whole file;
// - where a reader stops a list or a scan on the first bytes of the next item
//   (finale palette groups, portrait filler groups, ending sub-palette
//   records), that next item's first bytes must read as the stop; the writers
//   check it, re-coding a block plainly when only its coded length is at fault.
#include "builder/layouts.hpp"

#include <algorithm>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>

namespace celb {

// ---------------------------------------------------------------- byte buffer

void put8(Bytes& b, uint8_t v) { b.push_back(v); }

void put16(Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v & 0xFF));
  b.push_back(static_cast<uint8_t>(v >> 8));
}

void put32(Bytes& b, uint32_t v) {
  put16(b, static_cast<uint16_t>(v & 0xFFFF));
  put16(b, static_cast<uint16_t>(v >> 16));
}

void put_bytes(Bytes& b, std::span<const uint8_t> bytes) { b.insert(b.end(), bytes.begin(), bytes.end()); }

void fill(Bytes& b, std::size_t count, uint8_t value) { b.insert(b.end(), count, value); }

void pad4(Bytes& b, uint8_t value) {
  while (b.size() % 4 != 0) b.push_back(value);
}

void pad_to(Bytes& b, std::size_t offset, uint8_t value) {
  if (b.size() > offset)
    throw std::invalid_argument("layout: content reaches offset " + std::to_string(b.size()) +
                                ", past the fixed offset " + std::to_string(offset));
  b.resize(offset, value);
}

Patch& Patch::put8(uint8_t v) {
  if (b_.size() < pos_ + 1) b_.resize(pos_ + 1, 0);
  b_[pos_++] = v;
  return *this;
}

Patch& Patch::put16(uint16_t v) {
  put8(static_cast<uint8_t>(v & 0xFF));
  return put8(static_cast<uint8_t>(v >> 8));
}

Patch& Patch::put32(uint32_t v) {
  put16(static_cast<uint16_t>(v & 0xFFFF));
  return put16(static_cast<uint16_t>(v >> 16));
}

Patch& Patch::put_bytes(std::span<const uint8_t> bytes) {
  for (uint8_t v : bytes) put8(v);
  return *this;
}

void write_file(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// ---------------------------------------------------------------- shared pieces

bool is_marker(const Group& g) { return g[0] == 0 && g[1] == 0 && g[2] != 0 && g[3] != 0; }

bool is_ending_marker(const Group& g) { return g[0] == 0 && g[1] == 0 && g[3] != 0; }

namespace {

[[noreturn]] void bad(const std::string& what) { throw std::invalid_argument(what); }

Group first_group(std::span<const uint16_t> words) {
  const uint16_t w0 = words.size() > 0 ? words[0] : 0;
  const uint16_t w1 = words.size() > 1 ? words[1] : 0;
  return {static_cast<uint8_t>(w0 & 0xFF), static_cast<uint8_t>(w0 >> 8), static_cast<uint8_t>(w1 & 0xFF),
          static_cast<uint8_t>(w1 >> 8)};
}

// The groups a scan passes over before its marker; none may be a marker itself.
void put_scan_groups(Bytes& b, const std::vector<Group>& groups, bool (*marker)(const Group&), const char* where) {
  for (const Group& g : groups) {
    if (marker(g)) bad(std::string(where) + ": a group before the marker is itself a marker group");
    put_bytes(b, g);
  }
}

// A finished block whose length field passes `ok`; a block from data that
// fails is coded again without copies (a longer coded length) before giving up.
Bytes block_where(const CellBlock& cells, const std::function<bool(uint32_t)>& ok, const std::string& rule) {
  Bytes block = finished_block(cells);
  if (ok(coded_length(block))) return block;
  if (cells.coded.empty()) {
    block = encode_cells_plain(cells.output);
    if (ok(coded_length(block))) return block;
  }
  bad(rule + " (coded length " + std::to_string(coded_length(block)) + ")");
}

void put_finished(Bytes& file, const Bytes& block, uint8_t filler = 0) {
  put_bytes(file, block);
  pad4(file, filler);
}

void put_padded(Bytes& b, std::span<const uint8_t> bytes, std::size_t size, const char* what) {
  if (bytes.size() > size) bad(std::string(what) + ": more than " + std::to_string(size) + " bytes");
  put_bytes(b, bytes);
  fill(b, size - bytes.size());
}

void put_padded_words(Bytes& b, std::span<const uint16_t> words, std::size_t count, const char* what) {
  if (words.size() > count) bad(std::string(what) + ": more than " + std::to_string(count) + " colour words");
  put_words(b, words);
  fill(b, 2 * (count - words.size()));
}

uint16_t offset16(std::size_t offset) {
  if (offset > 0xFFFF) bad("layout: offset " + std::to_string(offset) + " does not fit 16 bits");
  return static_cast<uint16_t>(offset);
}

}  // namespace

Bytes finished_block(const CellBlock& cells) {
  if (!cells.coded.empty()) return cells.coded;
  return encode_cells(cells.output);
}

void put_part(Bytes& b, const Part& p) {
  put16(b, static_cast<uint16_t>(p.x));
  put16(b, static_cast<uint16_t>(p.y));
  put8(b, p.page);
  put8(b, p.cell);
  put16(b, p.w);
  put16(b, p.h);
  put16(b, p.attr);
}

void put_frame_record(Bytes& b, const Frame& f) {
  if (f.parts.size() > 255) bad("frame record: more than 255 parts");
  put8(b, static_cast<uint8_t>(f.parts.size()));
  fill(b, 11, f.head_fill);
  for (const Part& p : f.parts) put_part(b, p);
}

uint16_t put_frame_list(Bytes& block, const std::vector<Frame>& frames, uint16_t list_end, uint16_t entry_pad) {
  const std::size_t list = block.size();
  fill(block, 4 * (frames.size() + 1));
  for (std::size_t i = 0; i < frames.size(); ++i) {
    at(block, list + 4 * i).put16(offset16(block.size())).put16(entry_pad);
    put_frame_record(block, frames[i]);
  }
  at(block, list + 4 * frames.size()).put16(list_end).put16(entry_pad);
  offset16(block.size());
  return offset16(list);
}

void put_palette(Bytes& b, const Palette& p) { put_words(b, p); }

void put_words(Bytes& b, std::span<const uint16_t> words) {
  for (uint16_t w : words) put16(b, w);
}

void put_palette_groups(Bytes& b, std::span<const uint16_t> colours) {
  put_words(b, colours);
  if (colours.size() % 2 != 0) put16(b, 0);
}

void put_stop_group(Bytes& b, uint16_t first_word) {
  put16(b, first_word);
  put16(b, 0);
}

void put_raw_page(Bytes& b, std::span<const uint8_t> pixels, std::size_t page_size) {
  put_padded(b, pixels, page_size, "raw page");
}

void put_cell_block(Bytes& file, const CellBlock& cells, uint8_t filler) {
  put_finished(file, finished_block(cells), filler);
}

namespace {

// A descriptor block without its size word; the caller decides what S covers.
Bytes desc_body(const DescBlock& d) {
  Bytes b;
  fill(b, 8, d.leading);
  fill(b, 8);  // S at 8, a free word at 10, the list offset at 12, a free word at 14
  uint16_t list = 0;
  if (d.frames_at == 0) {
    list = put_frame_list(b, d.frames, d.list_end, d.entry_pad);
  } else {
    pad_to(b, d.frames_at);
    std::vector<uint16_t> records;
    for (const Frame& f : d.frames) {
      records.push_back(offset16(b.size()));
      put_frame_record(b, f);
    }
    list = offset16(b.size());
    for (uint16_t r : records) {
      put16(b, r);
      put16(b, d.entry_pad);
    }
    put16(b, d.list_end);
    put16(b, d.entry_pad);
  }
  at(b, 12).put16(list);
  put_bytes(b, d.tail);
  return b;
}

}  // namespace

Bytes desc_block(const DescBlock& d) {
  Bytes b = desc_body(d);
  at(b, 8).put16(d.size_word.value_or(offset16(b.size() - 4)));
  return b;
}

// ---------------------------------------------------------------- portraits

namespace {

// Frame table entry: 16-bit part count, 10 head bytes, the part records.
void put_portrait_frame(Bytes& b, const Frame& f) {
  if (f.parts.size() > 0xFFFF) bad("portrait frame: more than 65535 parts");
  put16(b, static_cast<uint16_t>(f.parts.size()));
  fill(b, 10, f.head_fill);
  for (const Part& p : f.parts) put_part(b, p);
}

}  // namespace

Bytes portrait_file(const PortraitFile& f) {
  Bytes chain;
  std::vector<const FrameSet*> with_blocks;
  for (const FrameSet& set : f.sets) {
    const std::size_t r = chain.size();
    fill(chain, 56);
    for (const Frame& fr : set.frames) put_portrait_frame(chain, fr);
    const uint32_t end = static_cast<uint32_t>(chain.size());
    const uint32_t next = set.next.value_or(end);
    const uint32_t end_field = set.end.value_or(end);
    const uint32_t check = set.check.value_or(set.frames.empty() ? end_field : 0);
    at(chain, r + 8).put32(next).put32(end_field).put32(check);
    if (end_field != check) with_blocks.push_back(&set);
  }
  const std::size_t last = chain.size();
  fill(chain, 56);
  at(chain, last + 8).put32(f.chain_end);

  // The three stretches at their places, in offset order.
  struct Piece {
    uint32_t offset;
    Bytes bytes;
    const char* name;
  };
  Bytes palette;
  put_palette(palette, f.palette);
  Bytes cells;
  pad_to(cells, f.cells_offset);  // built at its absolute position, so its filler counts from the file start
  for (const FrameSet* set : with_blocks) {
    put_finished(cells, block_where(set->cells, [](uint32_t len) { return (len & 0xFFFF) != 0; },
                                    "portrait cell block: the low 16 bits of its coded length must not be 0"));
    for (int i = 0; i < set->filler_groups; ++i) {
      put16(cells, 0);
      put16(cells, set->filler_word);
    }
  }
  cells.erase(cells.begin(), cells.begin() + f.cells_offset);

  std::vector<Piece> pieces = {{0, std::move(chain), "frame set chain"},
                               {f.palette_offset, std::move(palette), "palette"},
                               {f.cells_offset, std::move(cells), "cell blocks"}};
  std::stable_sort(pieces.begin(), pieces.end(), [](const Piece& a, const Piece& b) { return a.offset < b.offset; });
  Bytes file;
  for (const Piece& p : pieces) {
    if (file.size() > p.offset) bad(std::string("portrait file: the ") + p.name + " overlaps the item before it");
    pad_to(file, p.offset);
    put_bytes(file, p.bytes);
  }
  return file;
}

// ---------------------------------------------------------------- finale

namespace {

void put_paletted_block(Bytes& file, const PalettedBlock& pb, const char* what) {
  const auto& c = pb.colours;
  if (c.size() % 2 != 0 || c.size() > 256) bad(std::string(what) + ": colours must be an even count up to 256");
  for (std::size_t i = 1; i < c.size(); i += 2)
    if (c[i] == 0) bad(std::string(what) + ": a second colour word of 0 would end the palette group list early");
  put_palette_groups(file, c);
  if (c.size() == 256) {
    put_cell_block(file, pb.cells);
    return;
  }
  // The block's length field is the list's stop group: its bytes 2 and 3 must be 0.
  put_finished(file, block_where(pb.cells, [](uint32_t len) { return len < 0x10000; },
                                 std::string(what) + ": the cell block after a palette group list must code to fewer "
                                                     "than 65536 bytes, its length field being the stop group"));
}

}  // namespace

Bytes finale_file(const FinaleFile& f) {
  Bytes file;
  put_paletted_block(file, f.picture0, "finale picture 000");
  put_paletted_block(file, f.hidden1, "finale hidden block 1");
  put_paletted_block(file, f.hidden2, "finale hidden block 2");
  put_scan_groups(file, f.groups_before_marker1, is_marker, "finale first scan");
  if (!is_marker(f.marker1)) bad("finale: marker1 is not a marker group");
  put_bytes(file, f.marker1);
  put_padded(file, f.stretch1, 128 + 16384 - 4, "finale first raw stretch");
  put_paletted_block(file, f.picture1, "finale picture 001");
  put_bytes(file, desc_block(f.frames));
  put_scan_groups(file, f.groups_before_marker2, is_marker, "finale second scan");
  if (!is_marker(first_group(f.frame_colours))) bad("finale: frame_colours must begin with a marker group");
  put_paletted_block(file, PalettedBlock{f.frame_colours, f.frame_cells1}, "finale frame colours");
  put_cell_block(file, f.frame_cells2);
  put_padded(file, f.stretch2, 8192, "finale second raw stretch");
  put_paletted_block(file, f.picture2, "finale picture 002");
  return file;
}

// ---------------------------------------------------------------- morning screen

Bytes morning_file(const MorningFile& f) {
  constexpr std::size_t kPages = 9916;
  Bytes file = desc_body(f.frames);
  // The block's last four bytes are the palette's first four: S is where the palette starts.
  at(file, 8).put16(f.frames.size_word.value_or(offset16(file.size())));
  put_palette(file, f.palette);
  pad_to(file, kPages);
  put_padded(file, f.pages, 2 * 16384, "morning pages");
  return file;
}

// ---------------------------------------------------------------- option screen

Bytes option_file(const OptionFile& f) {
  Bytes file = desc_block(f.frames);
  put_scan_groups(file, f.groups_before_marker, is_marker, "option scan");
  if (!is_marker(first_group(f.sub_palettes))) bad("option: sub_palettes must begin with a marker group");
  put_padded_words(file, f.sub_palettes, 736 / 2, "option sub-palettes");
  put_cell_block(file, f.cells1);
  put_cell_block(file, f.cells2);
  return file;
}

// ---------------------------------------------------------------- background

Bytes background_file(const BackgroundFile& f) {
  Bytes file;
  put_palette(file, f.palette);
  fill(file, 32, f.gap_fill);
  for (const Bytes& page : f.pages) put_raw_page(file, page);
  put_bytes(file, f.trailer);
  return file;
}

// ---------------------------------------------------------------- command menu

namespace {

// A group block: 8 leading bytes, S at 8, the list offset at 12, list and
// records from 16, all within `room` bytes (the rest of the 920 is zero).
Bytes group_block(const MenuGroup& g, std::size_t room, const char* what) {
  Bytes b;
  fill(b, 16);
  at(b, 8).put16(menu::kGroupBlockSize - 4);
  at(b, 12).put16(put_frame_list(b, g.frames, g.list_end));
  if (b.size() > room) bad(std::string(what) + ": frames need " + std::to_string(b.size()) + " bytes, room for " +
                           std::to_string(room));
  b.resize(menu::kGroupBlockSize, 0);
  return b;
}

}  // namespace

Bytes command_menu_file(const CommandMenuFile& f) {
  using namespace menu;
  // Section block: a chain of 16-byte entries (next entry at +8, frame list
  // at +12), each followed by its own list and records.
  Bytes file;
  for (std::size_t s = 0; s < f.sections.size(); ++s) {
    const MenuSection& sec = f.sections[s];
    const std::size_t entry = file.size();
    fill(file, 16);
    at(file, entry + 12).put16(put_frame_list(file, sec.frames, sec.list_end));
    if (s + 1 < f.sections.size()) at(file, entry + 8).put16(offset16(file.size()));
  }
  if (file.size() > kSectionPalettes)
    bad("command menu: section frames need " + std::to_string(file.size()) + " bytes, room for " +
        std::to_string(kSectionPalettes));
  pad_to(file, kSectionPalettes);  // the first palette overlaps the block's last 68 bytes
  for (const MenuSection& sec : f.sections) put_padded_words(file, sec.colours, 64, "command menu section colours");
  pad_to(file, kSectionCells);
  for (const MenuSection& sec : f.sections) {
    put_cell_block(file, sec.cells1);
    put_cell_block(file, sec.cells2);
  }
  if (file.size() > kGroupBBlock) bad("command menu: the 28 section cell blocks run past the group B block");
  pad_to(file, kGroupBBlock);
  // Group B's palette begins inside its block, which leaves the block 644 bytes of its own.
  put_bytes(file, group_block(f.group_b, kGroupBPalette - kGroupBBlock, "command menu group B"));
  file.resize(kGroupBPalette);
  put_palette(file, f.group_b.palette);
  pad_to(file, kGroupABlock);
  put_bytes(file, group_block(f.group_a, kGroupBlockSize, "command menu group A"));
  put_palette(file, f.group_a.palette);
  pad_to(file, kGroupAPage);
  put_raw_page(file, f.group_a.page, 16384);
  pad_to(file, kGroupBPage);
  put_raw_page(file, f.group_b.page, 8192);
  return file;
}

// ---------------------------------------------------------------- ending

Bytes ending_file(const EndingFile& f) {
  Bytes file = desc_block(f.frames);
  put_scan_groups(file, f.groups_before_marker1, is_ending_marker, "ending first scan");
  if (!f.job_layout) {
    if (!is_ending_marker(first_group(f.sub_palettes)))
      bad("ending: sub_palettes must begin with an ending marker group");
    const std::size_t records = std::max<std::size_t>(1, (f.sub_palettes.size() + 63) / 64);
    for (std::size_t r = 0; r < records; ++r)
      if (r * 64 < f.sub_palettes.size() && f.sub_palettes[r * 64] > 0xFF)
        bad("ending: every sub-palette record's first word must be below 256");
    put_padded_words(file, f.sub_palettes, 64 * records, "ending sub-palettes");
    // The record scan stops on the first cell block: its length's second byte must be non-zero.
    put_finished(file, block_where(f.frame_cells1, [](uint32_t len) { return ((len >> 8) & 0xFF) != 0; },
                                   "ending: the first frame cell block must code to a length whose second byte is "
                                   "non-zero (give it a few hundred bytes that do not compress)"));
    put_cell_block(file, f.frame_cells2);
    put_cell_block(file, f.frame_cells3);
    put_bytes(file, desc_block(f.passed_block));
    put_scan_groups(file, f.groups_before_marker2, is_ending_marker, "ending second scan");
  }
  // Both layouts go on with the screen; kind 65 reaches it straight from the first scan.
  if (!is_ending_marker(first_group(f.screen_palette)))
    bad("ending: screen_palette must begin with an ending marker group");
  put_palette(file, f.screen_palette);
  put_padded(file, f.screen_pages, 5 * 16384, "ending screen pages");
  const std::size_t count = f.job_layout ? 1 : 4;
  for (std::size_t i = 0; i < count; ++i) {
    put_palette(file, f.pictures[i].palette);
    put_cell_block(file, f.pictures[i].cells);
  }
  return file;
}

}  // namespace celb
