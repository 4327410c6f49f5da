// The command-menu file: sprite frames in sixteen groups, read at fixed
// offsets, all numbered in one series from d_sel000.bmp.
//
//   0        36864-byte section descriptor block, held whole
//   36796    14 section palettes of 64 colours (128 bytes each)
//   40712    28 cell blocks, two per section, one after another
//   276364   group B descriptor block (920 bytes), palette from 277008
//   284504   group A descriptor block (920 bytes), palette right after it
//   310176   group A texture page, raw (16384 bytes)
//   334752   group B texture half page, raw (8192 bytes)
//
// The section block holds a chain of section entries from offset 0: the word
// at E + 8 is the next entry, the word at E + 12 the section's frame list.
// There are always exactly fourteen sections, whatever the chain does (it
// may come back to an entry it has visited; that section's frames are then
// written again). Sections are drawn 192 x 192 with the frame origin at
// (44, 28), group A 64 x 64 at (32, 24), group B 32 x 32 at (16, 16).
//
// Traps: the first section palette starts 68 bytes before the end of the
// section block, and group B's palette inside group B's block; both reads
// take the same bytes. A section palette fills colours 0-63 of a palette
// cleared to 0. The second cell block of a section alone decides whether its
// pages are 4-bit. After section 2's blocks three half pages move down by
// one half (page 1 to page 0's second half, page 1's second half to its
// first, page 2's first half to page 1's second). A group block is read over
// bytes 0-919 of the section block, whose bytes 920 on stay as they were:
// offsets in a group's list that point past 919 take those leftover bytes.
// Group B's raw half page fills page 0's first half only, so its logical
// page 1 is still the second half of group A's page.
//
// Damaged input: a file that ends before any of these items is an
// end-of-file error; a section entry, frame list or part record outside the
// 36864-byte block is a format error.
#include <cstring>
#include <string>

#include "convert/convert.hpp"
#include "format/kinds.hpp"
#include "picture/bmp.hpp"
#include "picture/byte_order.hpp"
#include "picture/cells.hpp"
#include "picture/frames.hpp"
#include "picture/naming.hpp"

namespace cel {

namespace {

constexpr std::size_t kSectionBlockBytes = 36864;
constexpr std::int64_t kSectionPalettes = 36796;
constexpr std::int64_t kSectionCells = 40712;
constexpr int kSections = 14;
constexpr int kSectionColours = 64;
constexpr int kMovedSection = 2;

constexpr std::size_t kGroupBlockBytes = 920;
constexpr std::int64_t kGroupABlock = 284504;
constexpr std::int64_t kGroupAPage = 310176;
constexpr std::int64_t kGroupBBlock = 276364;
constexpr std::int64_t kGroupBPalette = 277008;
constexpr std::int64_t kGroupBPage = 334752;
constexpr std::size_t kHalfPage = 8192;

// Section 2's blocks fill their halves from page 1 on; these copies put them
// right after the first half of page 0.
void move_half_pages(State& st) {
  auto move = [&](std::uint8_t* to, const std::uint8_t* from) {
    std::memcpy(to, from, kHalfPage);
    if (tracing(st)) st.watcher->page_copied(to, from, kHalfPage);
  };
  move(st.page[0] + kHalfPage, st.page[1]);
  move(st.page[1], st.page[1] + kHalfPage);
  move(st.page[1] + kHalfPage, st.page[2]);
}

// One closing group: its 920-byte block over the start of desc_block (the
// rest of the section block stays), its 256 colours, its raw 4-bit page (or
// the first half of one), then its frames on a square canvas.
struct Group {
  const char* name;  // "group A", "group B": item names
  std::int64_t block_at;
  std::int64_t palette_at;
  std::int64_t page_at;
  std::size_t page_bytes;
  std::int16_t size;  // canvas width and height
  std::int16_t origin_x, origin_y;
};

int write_group(State& st, const Group& g, int number) {
  Input& in = st.in_fp;
  const std::string name = g.name;
  note_item(st, (name + " block").c_str(), g.block_at, kGroupBlockBytes);
  in.seek_set(g.block_at);
  read_exact(st, st.desc_block.data(), kGroupBlockBytes);
  in.seek_set(g.palette_at);
  note_item(st, (name + " palette").c_str(), g.palette_at, 512);
  read_colours(st, 256);
  in.seek_set(g.page_at);
  note_item(st, (name + " page").c_str(), g.page_at, static_cast<std::int64_t>(g.page_bytes));
  read_exact(st, st.page[0], g.page_bytes);
  st.packed4 = 1;
  st.canvas_w = g.size;
  st.canvas_h = g.size;
  return write_frames(st, static_cast<std::int16_t>(number), desc_word(st, 12), g.origin_x, g.origin_y);
}

}  // namespace

void convert_command_menu(State& st, std::int16_t kind) {
  // The first five characters of the kind name, capitals lowered.
  set_kind_prefix(st, kind_names[kind], {0, 1, 2, 3, 4});

  Input& in = st.in_fp;
  st.desc_block.assign(kSectionBlockBytes, 0);
  in.seek_set(0);
  note_item(st, "section block", 0, kSectionBlockBytes);
  read_exact(st, st.desc_block.data(), kSectionBlockBytes);
  note_item(st, "section palettes", kSectionPalettes, 2 * kSectionColours * kSections);

  std::int64_t palette_at = kSectionPalettes;
  std::int64_t cells_at = kSectionCells;
  std::uint16_t entry = 0;
  std::int16_t number = 0;
  for (int s = 0; s < kSections; ++s) {
    std::memset(st.palette, 0, sizeof st.palette);
    in.seek_set(palette_at);
    read_colours(st, kSectionColours);
    palette_at += 2 * kSectionColours;

    in.seek_set(cells_at);
    st.next_page = 0;
    decode_cells(st);
    decode_cells(st);
    if (s == kMovedSection) move_half_pages(st);

    st.canvas_w = 192;
    st.canvas_h = 192;
    number = write_frames(st, number, desc_word(st, entry + 12u), 44, 28);
    entry = desc_word(st, entry + 8u);
    cells_at = in.tell();
  }

  // Group A: its own 256 colours and a raw 4-bit page; its palette follows
  // its block directly. Group B: a raw half page over the first half of
  // group A's page.
  number = write_group(st, Group{"group A", kGroupABlock, kGroupABlock + kGroupBlockBytes, kGroupAPage,
                                 kPageBytes, 64, 32, 24},
                       number);
  write_group(st, Group{"group B", kGroupBBlock, kGroupBPalette, kGroupBPage, kHalfPage, 32, 16, 16}, number);

  st.desc_block.clear();
  st.desc_block.shrink_to_fit();
}

}  // namespace cel
