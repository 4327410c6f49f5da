// The input builder: the layout writers against a small reader that walks each
// family's items in order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "builder/layouts.hpp"
#include "support/random_bytes.hpp"

namespace {

using celb::Bytes;

using test::random_bytes;

// ------------------------------------------------------------ byte buffer and shared pieces

TEST(Bytes, PutPadAndPatch) {
  // The put calls write little-endian: 0x0302 goes in as 02 03, which is why the bytes come out as
  // a plain count from 1 to 7.
  Bytes b;
  celb::put8(b, 0x01);
  celb::put16(b, 0x0302);
  celb::put32(b, 0x07060504);
  EXPECT_EQ(b, (Bytes{1, 2, 3, 4, 5, 6, 7}));
  celb::pad4(b, 0xEE);
  EXPECT_EQ(b.size(), 8u);
  EXPECT_EQ(b[7], 0xEE);
  // The size is a multiple of 4 already, so this pad must add nothing.
  celb::pad4(b);
  EXPECT_EQ(b.size(), 8u);
  // The writer at offset 6 overwrites bytes 6 and 7, then runs past the end: the 0xCC becomes a
  // new ninth byte and the buffer grows.
  celb::at(b, 6).put16(0xBBAA).put8(0xCC);
  EXPECT_EQ(b, (Bytes{1, 2, 3, 4, 5, 6, 0xAA, 0xBB, 0xCC}));
  // Padding never shortens: 9 bytes cannot be brought to 4, so the call throws.
  EXPECT_THROW(celb::pad_to(b, 4), std::invalid_argument);
  celb::pad_to(b, 12, 0x11);
  EXPECT_EQ(b.size(), 12u);
}

TEST(Layouts, CellBlockFillerCountsFromTheFileStart) {
  Bytes file = {0xAA};  // the block starts at offset 1
  celb::put_cell_block(file, {.output = {0x41, 0x41, 0x41, 0x41}});
  // 1 + 4 (length) + 3 (coded) = 8: already a multiple of 4
  EXPECT_EQ(file.size(), 8u);
  celb::put_cell_block(file, {.output = {0x41}});  // 8 + 4 + 2 = 14 -> 16
  EXPECT_EQ(file.size(), 16u);
  // A block given as coded is stored byte for byte, with no second length field in front: 6 bytes
  // at 16 to 21, then filler up to 24.
  const Bytes finished = {0x01, 0, 0, 0, 0x00, 0x7F};
  celb::put_cell_block(file, {.coded = finished});
  EXPECT_EQ(Bytes(file.begin() + 16, file.begin() + 22), finished);
  EXPECT_EQ(file.size(), 24u);
}

TEST(Layouts, PartAndFrameRecords) {
  Bytes b;
  // A part takes 12 bytes. The coordinates are signed 16-bit values, so -48 is stored as 0xFFD0,
  // bytes D0 FF; the width 272 is 0x0110, bytes 10 01.
  celb::put_part(b, {.x = -48, .y = 300, .page = 3, .cell = 0x21, .w = 272, .h = 8, .attr = 0x0302});
  EXPECT_EQ(b, (Bytes{0xD0, 0xFF, 0x2C, 0x01, 3, 0x21, 0x10, 0x01, 8, 0, 0x02, 0x03}));
  b.clear();
  // A record is a 12-byte head and 12 bytes for each part. Byte 0 of the head holds the part count
  // and the fill covers bytes 1 to 11.
  celb::put_frame_record(b, {.parts = {{}, {}}, .head_fill = 0x77});
  ASSERT_EQ(b.size(), 12u + 24u);
  EXPECT_EQ(b[0], 2);
  EXPECT_EQ(b[1], 0x77);
  EXPECT_EQ(b[11], 0x77);
  // The count has a single byte, so 255 parts are the limit; 256 would read back as 0.
  EXPECT_THROW(celb::put_frame_record(b, {.parts = std::vector<celb::Part>(256)}), std::invalid_argument);
}

// Little-endian, with no range check: at + 1 must lie inside b.
uint16_t word(const Bytes& b, std::size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }
// Reads three bytes and ignores the fourth, so a caller that cares about the top byte must look at
// it separately.
uint32_t long24(const Bytes& b, std::size_t at) { return b[at] | (b[at + 1] << 8) | (uint32_t{b[at + 2]} << 16); }

TEST(Layouts, DescriptorBlockListAndRecords) {
  const celb::Frame one = {.parts = {{.x = 5}}};
  const celb::Frame none = {};
  {
    // The word at 8 is the block's size less 4, and the word at 12 is the offset of the list. A
    // list entry is 4 bytes, a record offset and a pad word, so the second frame's entry is at
    // list + 4 and the end entry at list + 8.
    const Bytes b = celb::desc_block({.frames = {one, none}, .list_end = 15, .entry_pad = 0xABCD, .leading = 0x99});
    EXPECT_EQ(word(b, 8) + 4u, b.size());
    EXPECT_EQ(b[0], 0x99);
    const uint16_t list = word(b, 12);
    EXPECT_EQ(list, 16);
    const uint16_t f0 = word(b, list), f1 = word(b, list + 4);
    EXPECT_EQ(word(b, list + 2), 0xABCD);
    EXPECT_EQ(word(b, list + 8), 15);
    EXPECT_EQ(b[f0], 1);
    EXPECT_EQ(word(b, f0 + 12), 5);
    EXPECT_EQ(f1, f0 + 24);
    EXPECT_EQ(b[f1], 0);
    EXPECT_EQ(b.size(), f1 + 12u);
  }
  {
    // Records first: the first frame sits at offset 16, the list follows the records.
    const Bytes b = celb::desc_block({.frames = {one}, .frames_at = 16, .size_word = 4, .tail = {1, 2, 3}});
    // A given size_word replaces the computed one: the block is 16 + 24 + 8 + 3 = 51 bytes long,
    // yet the word says 4.
    EXPECT_EQ(word(b, 8), 4);
    const uint16_t list = word(b, 12);
    EXPECT_EQ(list, 16 + 24);
    EXPECT_EQ(word(b, list), 16);
    EXPECT_EQ(word(b, list + 4), 0);
    EXPECT_EQ(b.size(), list + 8u + 3u);
    EXPECT_EQ(b.back(), 3);
  }
}

TEST(Layouts, PaletteGroupsAndStopGroup) {
  Bytes b;
  // An odd number of colours leaves half a group, which is filled with a zero colour: 34 12
  // becomes 34 12 00 00. The stop group is known by its zero bytes 2 and 3, so its first two may
  // hold anything, here 0x5555.
  const std::vector<uint16_t> colours = {0x7C00, 0x001F, 0x1234};
  celb::put_palette_groups(b, colours);
  celb::put_stop_group(b, 0x5555);
  EXPECT_EQ(b, (Bytes{0x00, 0x7C, 0x1F, 0x00, 0x34, 0x12, 0x00, 0x00, 0x55, 0x55, 0x00, 0x00}));
  // Both markers need bytes 0 and 1 to be zero. They differ on {0, 0, 0, 5}: the plain one wants
  // byte 2 non-zero as well, the ending one does not.
  EXPECT_TRUE(celb::is_marker({0, 0, 5, 5}));
  EXPECT_FALSE(celb::is_marker({0, 0, 0, 5}));
  EXPECT_FALSE(celb::is_marker({1, 0, 5, 5}));
  EXPECT_TRUE(celb::is_ending_marker({0, 0, 0, 5}));
  EXPECT_FALSE(celb::is_ending_marker({0, 0, 5, 0}));
}

// ------------------------------------------------------------ family files

// Reads a file the way the converters do: forward, by items.
struct Walk {
  // Only a reference, so the file must outlive the walk. All methods share pos, and none checks it
  // against the end, so they must be called in the order the items have in the file.
  const Bytes& b;
  std::size_t pos = 0;

  celb::Group group() {
    celb::Group g = {b[pos], b[pos + 1], b[pos + 2], b[pos + 3]};
    pos += 4;
    return g;
  }
  // A cell block; returns what it decodes to and moves to the next multiple of 4.
  Bytes block() {
    const uint32_t len = long24(b, pos);
    Bytes out = celb::decode_reference(std::span<const uint8_t>(b).subspan(pos, 4 + len));
    // The rounding counts from the start of the file: at 8 with length 2, 8 + 4 + 2 = 14 goes to
    // 16. An empty block is its length field alone and moves pos by exactly 4.
    pos = len == 0 ? pos + 4 : (pos + 4 + len + 3) & ~std::size_t{3};
    return out;
  }
  // A palette group list: the number of groups before the stop group, which is left in place.
  std::size_t groups() {
    for (std::size_t k = 0; k < 128; ++k) {
      // The stop group can be the length field of the next cell block: a length of 300 is 2C 01 00
      // 00, with bytes 2 and 3 zero. That is why pos stays on it, so that block() can read it as a
      // length.
      if (b[pos + 2] == 0 && b[pos + 3] == 0) return k;
      pos += 4;
    }
    // A full list of 256 colours has no stop group; pos is already on the item after it.
    return 128;
  }
  std::size_t scan(bool (*marker)(const celb::Group&)) {
    std::size_t n = 0;
    while (!marker(group())) ++n;
    // group() has gone past the marker. Stepping back leaves pos on it, because the marker is also
    // the first group of the palette that follows. The loop ends only at a marker, so the file
    // must hold one.
    pos -= 4;
    return n;
  }
  // Descriptor block: returns its start, moves past S + 4 bytes.
  std::size_t desc() {
    // The start is returned because the offsets inside a block count from it and not from the
    // file's start.
    const std::size_t start = pos;
    pos = start + word(b, start + 8) + 4;
    return start;
  }
};

TEST(PortraitFile, ChainPaletteAndBlocksLieWhereTheKindSays) {
  const Bytes cells_a = random_bytes(20000, 21, 15);
  const Bytes cells_b = Bytes(16384, 0x22);
  celb::PortraitFile pf;
  pf.palette_offset = 2000;
  pf.cells_offset = 2600;
  pf.palette[1] = 0x7C00;
  pf.sets = {
      {.frames = {{.parts = {{.x = 1}, {.x = 2}}}, {}}, .cells = {.output = cells_a}, .filler_groups = 2,
       .filler_word = 0x0007},
      {},  // no frames: no block
      {.frames = {{.parts = {{.x = 3}}}}, .cells = {.output = cells_b}},
  };
  const Bytes f = celb::portrait_file(pf);

  // Set 0: header at 0, two frames of 2 and 0 parts.
  EXPECT_EQ(long24(f, 12), 56u + 36u + 12u);
  // Set 0 ends at 56 + 36 + 12 = 104: the header, a record of two parts and a record of none. The
  // next header begins right there, so the link at 8 equals the end at 12.
  EXPECT_EQ(long24(f, 8), long24(f, 12));
  EXPECT_EQ(long24(f, 16), 0u);
  EXPECT_EQ(word(f, 56), 2);
  EXPECT_EQ(word(f, 56 + 12), 1);
  // Set 1 at 104: no frames, check = end.
  const uint32_t r1 = long24(f, 8);
  EXPECT_EQ(long24(f, r1 + 12), r1 + 56);
  EXPECT_EQ(long24(f, r1 + 16), r1 + 56);
  // Set 2, then the header that ends the chain.
  const uint32_t r2 = long24(f, r1 + 8);
  EXPECT_EQ(word(f, r2 + 56 + 12), 3);
  const uint32_t r3 = long24(f, r2 + 8);
  // The last header is told by its link of 0x100000, not by a zero.
  EXPECT_EQ(long24(f, r3 + 8), 0x100000u);

  EXPECT_EQ(word(f, 2000 + 2), 0x7C00);
  Walk w{f, 2600};
  EXPECT_EQ(w.block(), cells_a);
  // Filler groups carry filler_word in bytes 2 and 3. Set 1 has no frames and leaves nothing here,
  // so the block after them belongs to set 2.
  EXPECT_EQ(w.group(), (celb::Group{0, 0, 7, 0}));
  EXPECT_EQ(w.group(), (celb::Group{0, 0, 7, 0}));
  EXPECT_EQ(w.block(), cells_b);
  EXPECT_EQ(w.pos, f.size());
}

TEST(PortraitFile, RejectsOverlapsAndUnreadableBlocks) {
  celb::PortraitFile pf;
  pf.palette_offset = 100;
  pf.cells_offset = 800;
  pf.sets = {{.frames = {{.parts = std::vector<celb::Part>(5)}}, .cells = {.output = {1}}}};  // chain 56+72+56 > 100
  EXPECT_THROW(celb::portrait_file(pf), std::invalid_argument);
  // The chain needs 56 + 72 + 56 = 184 bytes, which fit below 200.
  pf.palette_offset = 200;
  EXPECT_NO_THROW(celb::portrait_file(pf));
  pf.sets[0].cells = {};  // L = 0 would be taken for a filler group
  EXPECT_THROW(celb::portrait_file(pf), std::invalid_argument);
}

TEST(FinaleFile, ItemsFollowInReadingOrder) {
  celb::FinaleFile ff;
  const Bytes pic0 = Bytes(98304, 3), pic1(100, 4), pic2(40000, 5), frames1 = random_bytes(3 * 16384, 22, 15),
              frames2(500, 6);
  ff.picture0 = {.colours = {0x0001, 0x0002}, .cells = {.output = pic0}};
  ff.picture1 = {.colours = {}, .cells = {.output = pic1}};
  // 256 colours fill all 128 groups, and none has zero bytes 2 and 3 that would end the list
  // early.
  ff.picture2 = {.colours = std::vector<uint16_t>(256, 0x0101), .cells = {.output = pic2}};
  // Near misses: each of these groups fails the marker test in a different way, so the scan must
  // pass all three.
  ff.groups_before_marker1 = {{0, 0, 0, 0}, {0, 0, 5, 0}, {1, 0, 5, 5}};
  ff.frames = {.frames = {{.parts = {{.x = -48}}}}};
  ff.frame_cells1 = {.output = frames1};
  ff.frame_cells2 = {.output = frames2};
  const Bytes f = celb::finale_file(ff);

  Walk w{f};
  EXPECT_EQ(w.groups(), 1u);
  EXPECT_EQ(w.block(), pic0);
  // Two empty pictures follow: for each, the zero length field ends an empty colour list and is
  // then read as an empty block.
  EXPECT_EQ(w.groups(), 0u);
  EXPECT_TRUE(w.block().empty());
  EXPECT_EQ(w.groups(), 0u);
  EXPECT_TRUE(w.block().empty());
  EXPECT_EQ(w.scan(celb::is_marker), 3u);
  EXPECT_EQ(w.group(), (celb::Group{0, 0, 0x11, 0x11}));
  // The marker just read is the first 4 of the 128 palette bytes, hence the - 4; a page of 16384
  // bytes comes next.
  w.pos += 128 + 16384 - 4;
  EXPECT_EQ(w.groups(), 0u);
  EXPECT_EQ(w.block(), pic1);
  const std::size_t desc = w.desc();
  // Two steps, both relative to the block: the word at 12 leads to the list, and the list's first
  // entry to the record.
  const uint16_t record = word(f, desc + word(f, desc + 12));
  EXPECT_EQ(f[desc + record], 1);
  EXPECT_EQ(static_cast<int16_t>(word(f, desc + record + 12)), -48);
  EXPECT_EQ(w.scan(celb::is_marker), 0u);
  // The scan left pos on the second marker, which now counts as the one colour group before the
  // length field of frame_cells1.
  EXPECT_EQ(w.groups(), 1u);
  EXPECT_EQ(w.block(), frames1);
  EXPECT_EQ(w.block(), frames2);
  w.pos += 8192;
  EXPECT_EQ(w.groups(), 128u);
  EXPECT_EQ(w.block(), pic2);
  EXPECT_EQ(w.pos, f.size());
}

TEST(FinaleFile, RejectsWhatTheReaderWouldMisread) {
  // Changes one thing in a default file. The default itself is accepted in the last check, so each
  // refusal comes from that one change.
  const auto with = [](const std::function<void(celb::FinaleFile&)>& change) {
    celb::FinaleFile ff;
    change(ff);
    return ff;
  };
  // An incompressible six-page picture codes to more than 65535 bytes: its
  // length field could not be the stop group of the list before it.
  EXPECT_THROW(celb::finale_file(with([](auto& ff) { ff.picture0.cells.output = random_bytes(98304, 23); })),
               std::invalid_argument);
  // Colours 1 and 0 make the group 01 00 00 00, which would be read as the stop group.
  EXPECT_THROW(celb::finale_file(with([](auto& ff) { ff.picture1.colours = {1, 0}; })), std::invalid_argument);
  // A first colour that is not zero makes the group 01 00 01 01, no marker, so the scan would run
  // past the palette.
  EXPECT_THROW(celb::finale_file(with([](auto& ff) { ff.frame_colours = {1, 0x0101}; })), std::invalid_argument);
  // This group is itself a marker and would end the scan too early.
  EXPECT_THROW(celb::finale_file(with([](auto& ff) { ff.groups_before_marker2 = {{0, 0, 5, 5}}; })),
               std::invalid_argument);
  EXPECT_NO_THROW(celb::finale_file(celb::FinaleFile{}));
}

TEST(MorningFile, PaletteAtSizeWordAndPagesAt9916) {
  celb::MorningFile mf;
  mf.frames = {.frames = {{.parts = {{.page = 3}}}}};
  mf.palette[0] = 0x1234;
  mf.palette[255] = 0x4321;
  mf.pages = Bytes(32768, 0x5A);
  const Bytes f = celb::morning_file(mf);
  const uint16_t s = word(f, 8);
  EXPECT_EQ(s, 16u + 8u + 24u);  // list (one frame and the end entry), one record of one part
  // The palette begins at S itself, 48, and not at S + 4 where Walk::desc would go on.
  EXPECT_EQ(word(f, s), 0x1234);
  EXPECT_EQ(word(f, s + 510), 0x4321);
  // 9916 + 32768 = 42684: the pages run to the end of the file.
  EXPECT_EQ(f.size(), 42684u);
  EXPECT_EQ(f[9916], 0x5A);
  EXPECT_EQ(f[9915], 0);
}

TEST(OptionFile, MarkerSubPalettesAndTwoBlocks) {
  celb::OptionFile of;
  of.groups_before_marker = {{0, 0, 5, 0}, {0, 0, 0, 5}};
  of.sub_palettes = std::vector<uint16_t>(368, 0x0505);
  // A zero colour followed by 0x0505 gives 00 00 05 05, the marker that the scan looks for.
  of.sub_palettes[0] = 0;
  of.cells1 = {.output = Bytes(16384 + 10, 0x81)};
  of.cells2 = {.output = Bytes(100, 0x01)};
  const Bytes f = celb::option_file(of);
  Walk w{f};
  w.desc();
  EXPECT_EQ(w.scan(celb::is_marker), 2u);
  EXPECT_EQ(word(f, w.pos + 2), 0x0505);
  // 368 colours of 2 bytes, counted from the marker because it is their first group.
  w.pos += 736;
  EXPECT_EQ(w.block(), of.cells1.output);
  EXPECT_EQ(w.block(), of.cells2.output);
  EXPECT_EQ(w.pos, f.size());
  of.sub_palettes[1] = 0x0005;  // byte 3 zero: no marker
  EXPECT_THROW(celb::option_file(of), std::invalid_argument);
}

TEST(BackgroundFile, PagesAtFixedOffsets) {
  celb::BackgroundFile bf;
  bf.palette[1] = 0x001F;
  for (int p = 0; p < 5; ++p) bf.pages[p] = Bytes(16384, static_cast<uint8_t>(p + 1));
  bf.gap_fill = 0xEE;
  const Bytes f = celb::background_file(bf);
  // 512 palette bytes, a gap of 32 and five pages of 16384 make 82464.
  EXPECT_EQ(f.size(), 82464u);
  EXPECT_EQ(word(f, 2), 0x001F);
  EXPECT_EQ(f[512], 0xEE);
  EXPECT_EQ(f[543], 0xEE);
  for (int p = 0; p < 5; ++p) EXPECT_EQ(f[544 + 16384 * p], p + 1) << p;
}

TEST(CommandMenuFile, SectionsAndGroupsAtFixedOffsets) {
  namespace m = celb::menu;
  celb::CommandMenuFile cf;
  // Each section gets its own colour and cell values, so that data put in another section's place
  // shows. Section 4 has no frames, to test an empty list.
  for (int s = 0; s < 14; ++s) {
    auto& sec = cf.sections[s];
    sec.colours = {static_cast<uint16_t>(0x100 + s)};
    sec.cells1 = {.output = Bytes(16384, static_cast<uint8_t>(s))};
    sec.cells2 = {.output = Bytes(8192, static_cast<uint8_t>(0x80 + s))};
    if (s != 4) sec.frames = std::vector<celb::Frame>(static_cast<std::size_t>(s % 3 + 1));
  }
  cf.sections[13].list_end = 17;
  cf.group_a = {.page = Bytes(16384, 0xAA), .frames = {{}, {}}};
  cf.group_b = {.page = Bytes(8192, 0xBB), .frames = {{.parts = {{.x = 7}}}}};
  cf.group_a.palette[0] = 0x0A0A;
  cf.group_b.palette[0] = 0x0B0B;
  const Bytes f = celb::command_menu_file(cf);
  // Stops the test on a wrong size, since the reads below use fixed offsets without range checks.
  ASSERT_EQ(f.size(), m::kFileSize);

  // The chain of section entries and their lists.
  std::size_t e = 0;
  for (int s = 0; s < 14; ++s) {
    // In the sections, the list offset and the link to the next entry count from the file's start;
    // in groups A and B they count from the block.
    const uint16_t list = word(f, e + 12);
    std::size_t frames = 0;
    while (word(f, list + 4 * frames) >= 18) ++frames;
    EXPECT_EQ(frames, s == 4 ? 0u : static_cast<std::size_t>(s % 3 + 1)) << s;
    // Values below 18 end a list, so 17 serves as well as 0.
    EXPECT_EQ(word(f, list + 4 * frames), s == 13 ? 17 : 0) << s;
    EXPECT_EQ(word(f, m::kSectionPalettes + 128 * s), 0x100 + s) << s;
    e = word(f, e + 8);
  }
  Walk w{f, m::kSectionCells};
  for (int s = 0; s < 14; ++s) {
    EXPECT_EQ(w.block(), cf.sections[s].cells1.output) << s;
    EXPECT_EQ(w.block(), cf.sections[s].cells2.output) << s;
  }
  const uint16_t list_b = word(f, m::kGroupBBlock + 12);
  EXPECT_EQ(word(f, m::kGroupBBlock + word(f, m::kGroupBBlock + list_b) + 12), 7);
  EXPECT_EQ(word(f, m::kGroupBPalette), 0x0B0B);
  const uint16_t list_a = word(f, m::kGroupABlock + 12);
  EXPECT_GE(word(f, m::kGroupABlock + list_a + 4), 18);
  EXPECT_EQ(word(f, m::kGroupABlock + list_a + 8), 0);
  EXPECT_EQ(word(f, m::kGroupAPalette), 0x0A0A);
  EXPECT_EQ(f[m::kGroupAPage], 0xAA);
  EXPECT_EQ(f[m::kGroupAPage + 16383], 0xAA);
  EXPECT_EQ(f[m::kGroupBPage], 0xBB);

  // Group B's block shares its last 276 bytes with the palette: 53 parts do not fit.
  cf.group_b.frames = {{.parts = std::vector<celb::Part>(53)}};
  // The record alone takes 12 + 53 * 12 = 648 bytes.
  EXPECT_THROW(celb::command_menu_file(cf), std::invalid_argument);
}

TEST(EndingFile, FrameLayoutItemsInOrder) {
  celb::EndingFile ef;
  ef.frames = {.frames = {{.parts = {{.attr = 7}}}}};
  ef.groups_before_marker1 = {{0, 0, 5, 0}};
  ef.sub_palettes = std::vector<uint16_t>(3 * 64, 0x0100);
  ef.sub_palettes[0] = 0;        // with 0x0100 after it: the marker group
  ef.sub_palettes[64] = 0x0042;  // later records begin with anything whose byte 1 is 0
  ef.sub_palettes[128] = 0;
  ef.frame_cells1 = {.output = Bytes(2000, 0)};  // codes short: the writer must re-code it
  ef.frame_cells2 = {.output = Bytes(30, 9)};
  ef.frame_cells3 = {.output = Bytes(300, 0x90)};
  ef.groups_before_marker2 = {{1, 0, 0, 5}, {0, 0, 5, 0}};
  ef.screen_pages = Bytes(81920, 0x33);
  for (int i = 0; i < 4; ++i) ef.pictures[i] = {.palette = {0, static_cast<uint16_t>(i)}, .cells = {.output = Bytes(64, 1)}};
  const Bytes f = celb::ending_file(ef);

  Walk w{f};
  w.desc();
  EXPECT_EQ(w.scan(celb::is_ending_marker), 1u);
  // Nothing in the file states how many records there are. Each begins with a colour whose high
  // byte is 0, and the count stops at the first cell block because the second byte of its length
  // is not. That block must therefore be coded to at least 256 bytes.
  std::size_t records = 0;
  while (f[w.pos + 128 * records + 1] == 0) ++records;
  EXPECT_EQ(records, 3u);
  w.pos += 128 * records;
  // The longer coding must still decode to the same 2000 zeros.
  EXPECT_EQ(w.block(), ef.frame_cells1.output);
  EXPECT_EQ(w.block(), ef.frame_cells2.output);
  EXPECT_EQ(w.block(), ef.frame_cells3.output);
  w.desc();
  EXPECT_EQ(w.scan(celb::is_ending_marker), 2u);
  w.pos += 512;
  EXPECT_EQ(f[w.pos], 0x33);
  w.pos += 81920;
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(word(f, w.pos + 2), i);
    // These palettes have a fixed 512 bytes and no stop group, so the walk steps over them by
    // size.
    w.pos += 512;
    EXPECT_EQ(w.block(), Bytes(64, 1)) << i;
  }
  EXPECT_EQ(w.pos, f.size());

  ef.frame_cells1 = {.output = Bytes(100, 0)};  // too short to reach a non-zero second length byte
  EXPECT_THROW(celb::ending_file(ef), std::invalid_argument);
}

TEST(EndingFile, JobLayoutGoesFromTheScanToTheScreen) {
  celb::EndingFile ef;
  ef.job_layout = true;
  ef.groups_before_marker1 = {{0, 0, 0, 0}};
  ef.pictures[0] = {.cells = {.output = Bytes(20000, 2)}};
  const Bytes f = celb::ending_file(ef);
  Walk w{f};
  w.desc();
  EXPECT_EQ(w.scan(celb::is_ending_marker), 1u);
  // The marker palette, the screen pages and the first picture's palette. No frame cells or second
  // descriptor block lie between, and the file ends after this one picture.
  w.pos += 512 + 81920 + 512;
  EXPECT_EQ(w.block(), Bytes(20000, 2));
  EXPECT_EQ(w.pos, f.size());
}

}  // namespace
