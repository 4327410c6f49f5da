// Descriptor blocks and frame lists: loading a block from the input, the
// bounds-checked reads of it, the scan to a marker group, and both frame-list
// writers (end tests, numbering, canvas and origin, attribute, part sizes,
// offsets that leave the block).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "builder/layouts.hpp"
#include "picture/bmp.hpp"
#include "picture/frames.hpp"
#include "picture/naming.hpp"
#include "support/harness.hpp"

namespace {

using test::Bytes;

using test::fault_of;

// Two kinds of refusal are told apart here: Format for a size word out of range or an offset that
// leaves the block, EndOfInput for input that stops before the block or the marker is complete.
constexpr cel::FaultKind kFormat = cel::FaultKind::Format;
constexpr cel::FaultKind kEof = cel::FaultKind::EndOfInput;

// A conversion state writing pictures named frameNNN.bmp into a fresh folder.
struct Frames {
  // Members are destroyed in reverse order, so the folder, declared first, outlives the conversion
  // state that writes into it.
  test::TempDir dir;
  cel::State st;
  std::vector<std::string> order;  // pictures in the order they were finished

  Frames() {
    st.in_path = "T.CVT";
    // The tests store pixels straight into st.page, so the page table must exist before any test
    // body runs. Throwing from the constructor ends the test before those stores.
    if (!st.allocate_pages()) throw std::runtime_error("no page table");
    st.out_fp.set_folder(dir.path());
    // The callback keeps this, so a Frames object must stay where it was built: a copy or a move
    // would leave the callback adding names to the old object. The list also records a name twice
    // when a picture is overwritten, which a listing of the folder cannot show.
    st.out_fp.set_observer([this](const cel::Canvas& c) { order.push_back(c.name()); });
    cel::set_name_prefix(st, "frame");
    // The multiplier is odd, so the 256 products stay distinct after the cut to 16 bits, and a
    // palette entry taken from the wrong index shows up. Entries from 63 on wrap: entry 200 is
    // 211400 - 3 * 65536 = 14792.
    for (int i = 0; i < 256; ++i) st.palette[i] = static_cast<std::uint16_t>(i * 0x0421);
  }
  // Loads a descriptor block that lies at the start of the input.
  void load(const Bytes& block) {
    st.in_fp.open_memory(block);
    cel::load_desc_block(st);
  }
  // The word at offset 12 holds the position of the frame list, 16 in a block with the usual
  // layout. A block must be loaded first.
  std::uint16_t list() const { return cel::desc_word(st, 12); }
  test::Bmp picture(const std::string& name) const {
    const auto files = dir.files();
    const auto it = files.find(name);
    if (it == files.end()) {
      // ADD_FAILURE records the failure and lets the function go on to return a value; the ASSERT
      // macros cannot be used in a function that returns one.
      ADD_FAILURE() << name << " was not written";
      return {};
    }
    return test::parse_bmp(it->second);
  }
  // 4-bit logical page 0, rows 0 and 1: the pixels 1 2 / 3 4.
  void four_bit_square() {
    // In a 4-bit page the low half of a byte is the left pixel, so 0x21 reads as 1, 2. A row takes
    // 64 bytes, two pixels to a byte, which puts row 1 at byte 64.
    st.page[0][0] = 0x21;
    st.page[0][64] = 0x43;
  }
};

// A block whose frame list (at 16) is exactly `entries`, with room behind it.
Bytes block_with_list(const std::vector<std::uint16_t>& entries) {
  // Without frames the block is 16 bytes of head, a 4-byte end entry and the tail, 84 bytes in
  // all. Three entries reach only to offset 28, so a writer that misses the end test reads zeros
  // inside the block rather than failing on its edge.
  Bytes b = celb::desc_block(celb::DescBlock{.tail = Bytes(64, 0)});
  // A list entry is four bytes, the frame's offset and a second word, here 0. The first entry
  // overwrites the end entry that the builder placed at 16.
  for (std::size_t i = 0; i < entries.size(); ++i) celb::at(b, 16 + 4 * i).put16(entries[i]).put16(0);
  return b;
}

// ------------------------------------------------------------ loading a block

TEST(DescriptorBlock, LoadKeepsContentFromOffset10AndLeavesTheInputAfterIt) {
  const Bytes block = celb::desc_block(celb::DescBlock{
      .frames = {celb::Frame{.parts = {celb::Part{.x = 3, .w = 8, .h = 8}}}}, .leading = 0xAB, .tail = {1, 2, 3}});
  // Six bytes in front and five behind make the block's start differ from the input's start and
  // its end from the input's end. A loader that seeks to 0 or reads to the end fails the checks
  // below.
  Bytes file = {9, 9, 9, 9, 9, 9};
  file.insert(file.end(), block.begin(), block.end());
  file.insert(file.end(), {7, 7, 7, 7, 7});
  Frames f;
  f.st.in_fp.open_memory(file);
  f.st.in_fp.seek_set(6);
  cel::load_desc_block(f.st);
  // The size word, low byte first at offset 8, counts the block from offset 4 on, so the whole
  // block is s + 4 bytes long.
  const std::size_t s = block[8] | (block[9] << 8);
  ASSERT_EQ(f.st.desc_block.size(), s + 4);
  ASSERT_EQ(f.st.desc_block.size(), block.size());
  EXPECT_EQ(Bytes(f.st.desc_block.begin() + 10, f.st.desc_block.end()), Bytes(block.begin() + 10, block.end()));
  // Neither the leading bytes nor the size word are kept.
  EXPECT_EQ(Bytes(f.st.desc_block.begin(), f.st.desc_block.begin() + 10), Bytes(10, 0));
  EXPECT_EQ(f.st.in_fp.tell(), static_cast<std::int64_t>(6 + block.size()));
  EXPECT_EQ(f.list(), 16);
}

// The smallest accepted size, 10, gives a block of 14 bytes, just enough to hold the list position
// word at 12 and 13. The largest, 65531, gives 65535 bytes; one more would make 65536, a length
// that no longer fits in 16 bits.
TEST(DescriptorBlock, SizeWordLimits) {
  struct Case {
    std::uint16_t size;
    bool ok;
  };
  const Case cases[] = {{0, false}, {9, false}, {10, true}, {11, true}, {1000, true},
                        {65531, true}, {65532, false}, {65535, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    // The whole block is in the input, as far as the size word says.
    Bytes block(8, 0x5A);
    celb::put16(block, c.size);
    // Eight leading bytes and the size word make 10, so size + 4 bytes in total need size - 6
    // more. Sizes below 6 would wrap in unsigned arithmetic and get no filler instead.
    celb::fill(block, c.size >= 6 ? c.size - 6u : 0u, 0x3C);
    Frames f;
    f.st.in_fp.open_memory(block);
    EXPECT_EQ(fault_of([&] { cel::load_desc_block(f.st); }), c.ok ? std::nullopt : std::optional(kFormat));
    if (c.ok) {
      EXPECT_EQ(f.st.desc_block.size(), c.size + 4u);
    }
  }
}

TEST(DescriptorBlock, CutByTheEndOfTheInput) {
  const Bytes block = celb::desc_block(celb::DescBlock{.frames = {celb::Frame{}, celb::Frame{}}});
  // The cuts fall before the first byte, inside the leading bytes, between the two halves of the
  // size word, right after the size word and one byte short of the end. Each must give the
  // end-of-input fault, not a format fault or a short block.
  for (std::size_t cut : {std::size_t{0}, std::size_t{7}, std::size_t{9}, std::size_t{10}, block.size() - 1}) {
    SCOPED_TRACE(cut);
    Frames f;
    f.st.in_fp.open_memory(Bytes(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(cut)));
    EXPECT_EQ(fault_of([&] { cel::load_desc_block(f.st); }), kEof);
  }
}

TEST(DescriptorBlock, ReadsOutsideTheBlockAreFormatErrors) {
  Frames f;
  f.load(celb::desc_block(celb::DescBlock{.tail = {0xAA, 0xBB, 0xCC}}));  // 16 + 4 + 3 bytes
  ASSERT_EQ(f.st.desc_block.size(), 23u);
  EXPECT_EQ(cel::desc_byte(f.st, 22), 0xCC);
  // A word may end on the last byte: offset 21 takes 0xBB and 0xCC, low byte first. At 22 its
  // second byte would be number 23, one past the end, so the word read fails although the byte
  // read at 22 works.
  EXPECT_EQ(cel::desc_word(f.st, 21), 0xCCBB);
  EXPECT_EQ(fault_of([&] { cel::desc_byte(f.st, 23); }), kFormat);
  EXPECT_EQ(fault_of([&] { cel::desc_word(f.st, 22); }), kFormat);
  // Adding 1 to this offset in 32 bits gives 0, so a bounds check written as offset + 1 < size
  // would let it through.
  EXPECT_EQ(fault_of([&] { cel::desc_word(f.st, 0xFFFFFFFFu); }), kFormat);
}

// ------------------------------------------------------------ scan to a marker

TEST(MarkerScan, StopsOnTheFirstMarkerGroupAndLeavesTheInputOnIt) {
  using G = celb::Group;
  struct Case {
    const char* what;
    cel::Marker marker;
    std::vector<G> groups;  // read from offset 4 on (offset 0 holds a marker group)
    Bytes tail;             // a cut group at the end
    std::int64_t stop;      // position left, or -1 for the end of the input
  };
  // A full marker has bytes 0 and 1 zero and bytes 2 and 3 both set; an ending marker needs bytes
  // 0 and 1 zero and byte 3 set. The stop is 4 plus four bytes for each group passed over: four
  // near misses put it at 4 + 16 = 20.
  const Case cases[] = {
      {"marker first: the input does not move", cel::Marker::Full, {{0, 0, 1, 1}}, {}, 4},
      {"after one group", cel::Marker::Full, {{1, 2, 3, 4}, {0, 0, 0x11, 0x11}}, {}, 8},
      {"byte 2 zero, byte 3 zero, byte 0 or byte 1 set: no marker", cel::Marker::Full,
       {{0, 0, 0, 1}, {0, 0, 1, 0}, {1, 0, 1, 1}, {0, 1, 1, 1}, {0, 0, 5, 6}}, {}, 20},
      {"byte 2 is not looked at", cel::Marker::Ending, {{0, 0, 1, 0}, {1, 0, 0, 1}, {0, 0, 0, 1}}, {}, 12},
      {"byte 2 set is fine as well", cel::Marker::Ending, {{0, 0, 7, 9}}, {}, 4},
      {"no marker before the end", cel::Marker::Full, {{0, 0, 0, 1}, {1, 1, 1, 1}}, {}, -1},
      {"a cut group at the end", cel::Marker::Ending, {{0, 0, 1, 0}}, {0, 0, 0}, -1},
      {"nothing left", cel::Marker::Full, {}, {}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The group at offset 0 satisfies both marker kinds, so a scan that began at the start of the
    // input instead of at the current position would stop at 0.
    Bytes input = {0, 0, 1, 1};
    for (const G& g : c.groups) input.insert(input.end(), g.begin(), g.end());
    input.insert(input.end(), c.tail.begin(), c.tail.end());
    Frames f;
    f.st.in_fp.open_memory(input);
    f.st.in_fp.seek_set(4);
    const std::optional<cel::FaultKind> fault = fault_of([&] { cel::scan_to_marker(f.st, c.marker); });
    if (c.stop < 0) {
      EXPECT_EQ(fault, kEof);
    } else {
      EXPECT_EQ(fault, std::nullopt);
      EXPECT_EQ(f.st.in_fp.tell(), c.stop);
    }
  }
}

// The marker sits at offset 12 behind three plain groups. The scan copies it to the destination
// like the groups before it, yet the input ends up in front of it, so the next read gets the
// marker again.
TEST(MarkerScan, WhereTheGroupsGo) {
  const Bytes input = {1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 0, 0, 4, 4, 9, 9};
  {
    Frames f;
    f.st.in_fp.open_memory(input);
    std::uint8_t dst[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    // In this mode each group replaces the one before in the same four bytes, and the size
    // argument of 0 does not hold the copying back.
    cel::scan_to_marker(f.st, cel::Marker::Full, cel::ScanInto::SameFour, dst, 0);
    EXPECT_EQ(Bytes(dst, dst + 4), (Bytes{0, 0, 4, 4}));  // the last group read is the marker
    EXPECT_EQ(f.st.in_fp.tell(), 12);
  }
  {
    Frames f;
    f.st.in_fp.open_memory(input);
    Bytes dst(12, 0xEE);
    // The limit of 10 has room for two groups, 8 bytes; a third would end at 12. The buffer is
    // larger than the limit, so a partial or overlong copy would show as a changed 0xEE.
    cel::scan_to_marker(f.st, cel::Marker::Full, cel::ScanInto::Sequence, dst.data(), 10);
    // Only whole groups that fit are kept; later groups are dropped.
    EXPECT_EQ(dst, (Bytes{1, 1, 1, 1, 2, 2, 2, 2, 0xEE, 0xEE, 0xEE, 0xEE}));
  }
  {
    Frames f;
    f.st.in_fp.open_memory(input);
    Bytes dst(20, 0xEE);
    cel::scan_to_marker(f.st, cel::Marker::Full, cel::ScanInto::Sequence, dst.data(), 20);
    EXPECT_EQ(dst, (Bytes{1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 0, 0, 4, 4, 0xEE, 0xEE, 0xEE, 0xEE}));
  }
}

// ------------------------------------------------------------ frame lists

TEST(FrameLists, EndTests) {
  struct Case {
    bool fixed;
    std::vector<std::uint16_t> entries;
    int pictures;
  };
  // An offset below 18 points into the block's head or its list, where the
  // part count byte read is 0: such a frame is a blank picture.
  const Case cases[] = {
      {true, {0}, 0},     {true, {17, 0}, 1},  {true, {1, 16, 0}, 2}, {false, {0}, 0},
      {false, {17}, 0},   {false, {18, 0}, 1}, {false, {18, 1}, 1},   {false, {18, 24, 2}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.fixed ? "fixed, first entry " : "sized, first entry ") << c.entries[0]);
    Frames f;
    f.load(block_with_list(c.entries));
    f.st.canvas_w = 32;
    f.st.canvas_h = 32;
    if (c.fixed) {
      cel::write_frames_fixed(f.st, 0, f.list());
    } else {
      // The return value is the number after the last picture written. An empty list gives the
      // starting number back, here 40.
      EXPECT_EQ(cel::write_frames(f.st, 40, f.list(), 0, 0), 40 + c.pictures);
    }
    EXPECT_EQ(static_cast<int>(f.order.size()), c.pictures);
    EXPECT_EQ(static_cast<int>(f.dir.files().size()), c.pictures);
  }
}

TEST(FrameLists, PicturesAreNumberedInListOrder) {
  Frames f;
  f.load(celb::desc_block(celb::DescBlock{.frames = {{}, {}, {}}}));
  f.st.canvas_w = 32;
  f.st.canvas_h = 32;
  EXPECT_EQ(cel::write_frames(f.st, 5, f.list(), 0, 0), 8);
  // The second call starts from the number the first one returned, which is how a caller chains
  // several lists without gaps or overlaps.
  EXPECT_EQ(cel::write_frames(f.st, 8, f.list(), 0, 0), 11);
  // Starting at 3 makes the fixed writer reach frame005 again. The file is replaced, so the order
  // list has nine names for eight files, and out_name keeps the last name written.
  cel::write_frames_fixed(f.st, 3, f.list());
  EXPECT_EQ(f.order, (std::vector<std::string>{"frame005.bmp", "frame006.bmp", "frame007.bmp", "frame008.bmp",
                                               "frame009.bmp", "frame010.bmp", "frame003.bmp", "frame004.bmp",
                                               "frame005.bmp"}));
  EXPECT_EQ(std::string(f.st.out_name), "frame005.bmp");
}

TEST(FrameLists, BlankFrameIsAWholeCanvas) {
  Frames f;
  f.load(celb::desc_block(celb::DescBlock{.frames = {celb::Frame{}}}));
  // The fixed writer must replace this canvas with its own 96 x 64, and the checks after the call
  // show that the new size stays in the state. Code that runs after it and needs another size has
  // to set the canvas again.
  f.st.canvas_w = 320;
  f.st.canvas_h = 240;
  cel::write_frames_fixed(f.st, 3, f.list());
  const Bytes file = f.dir.files().at("frame003.bmp");
  // 96 * 64 = 6144 pixel bytes plus 1078 for the 14-byte file header, the 40-byte info header and
  // 256 colours of four bytes.
  EXPECT_EQ(file.size(), 7222u);
  const test::Bmp bmp = test::parse_bmp(file);
  EXPECT_EQ(bmp.width, 96);
  EXPECT_EQ(bmp.height, 64);
  EXPECT_EQ(bmp.pixels, Bytes(96 * 64, 0));
  std::uint8_t e[4];
  cel::colour_entry(f.st.palette[200], e);
  // Colour entries are four bytes each, so entry 200 starts at byte 800.
  EXPECT_EQ(Bytes(bmp.colours.begin() + 800, bmp.colours.begin() + 804), Bytes(e, e + 4));
  EXPECT_EQ(f.st.canvas_w, 96);
  EXPECT_EQ(f.st.canvas_h, 64);

  // The sized writer uses the caller's canvas.
  f.st.canvas_w = 64;
  f.st.canvas_h = 40;
  cel::write_frames(f.st, 9, f.list(), 32, 24);
  EXPECT_EQ(f.dir.files().at("frame009.bmp").size(), 64u * 40 + 1078);
}

TEST(FrameLists, FrameOriginPlacesTheParts) {
  const celb::Part at_origin{.x = 0, .y = 0, .w = 2, .h = 2};
  const celb::Part to_corner{.x = -48, .y = -24, .w = 2, .h = 2};
  // The fixed writer puts a frame's origin at (48, 24), so this part starts at column 48 - 49 = -1
  // and row 24 + 39 = 63. Of its four pixels only the top right one, a 2, lands on the canvas, at
  // (0, 63).
  const celb::Part half_off{.x = -49, .y = 39, .w = 2, .h = 2};  // column -1 and row 64 fall outside
  {
    Frames f;
    f.four_bit_square();
    f.load(celb::desc_block(celb::DescBlock{.frames = {celb::Frame{.parts = {at_origin, to_corner, half_off}}}}));
    cel::write_frames_fixed(f.st, 0, f.list());
    const test::Bmp b = f.picture("frame000.bmp");
    EXPECT_EQ(b.at(48, 24), 1);
    EXPECT_EQ(b.at(49, 24), 2);
    EXPECT_EQ(b.at(48, 25), 3);
    EXPECT_EQ(b.at(49, 25), 4);
    EXPECT_EQ(b.at(0, 0), 1);
    EXPECT_EQ(b.at(1, 1), 4);
    EXPECT_EQ(b.at(0, 63), 2);
    int drawn = 0;
    // Two whole squares and the one remaining pixel make 4 + 4 + 1 = 9. A clipped pixel that
    // wrapped round to another row or column would raise the count.
    for (std::uint8_t v : b.pixels) drawn += v != 0;
    EXPECT_EQ(drawn, 9);
  }
  {
    Frames f;
    f.four_bit_square();
    // The sized writer goes by packed4, so the flag must be set for the 4-bit square to be read as
    // pixels 1 to 4.
    f.st.packed4 = 1;
    f.st.canvas_w = 192;
    f.st.canvas_h = 192;
    f.load(celb::desc_block(
        celb::DescBlock{.frames = {celb::Frame{.parts = {celb::Part{.x = -44, .y = -28, .w = 2, .h = 2},
                                                         celb::Part{.x = 10, .y = 5, .w = 2, .h = 2}}}}}));
    // The origin comes from the caller here: the first part lands at 44 - 44, 28 - 28, the corner,
    // and the second at 44 + 10 = 54, 28 + 5 = 33.
    cel::write_frames(f.st, 0, f.list(), 44, 28);
    const test::Bmp b = f.picture("frame000.bmp");
    EXPECT_EQ(b.width, 192);
    EXPECT_EQ(b.at(0, 0), 1);
    EXPECT_EQ(b.at(1, 1), 4);
    EXPECT_EQ(b.at(54, 33), 1);
    EXPECT_EQ(b.at(55, 34), 4);
  }
}

TEST(FrameLists, AttributeByteOrWord) {
  // Attribute bytes 0x02 0x03: sub-palette 2, both flips.
  const celb::Frame frame{.parts = {celb::Part{.w = 2, .h = 2, .attr = 0x0302}}};
  Frames fixed;
  fixed.four_bit_square();
  fixed.load(celb::desc_block(celb::DescBlock{.frames = {frame}}));
  cel::write_frames_fixed(fixed.st, 0, fixed.list());
  const test::Bmp a = fixed.picture("frame000.bmp");
  // The fixed writer takes only the low attribute byte, so the flips in the high byte have no
  // effect. Sub-palette 2 adds 2 * 16 to each pixel: 1 becomes 33.
  EXPECT_EQ((Bytes{a.at(48, 24), a.at(49, 24), a.at(48, 25), a.at(49, 25)}), (Bytes{33, 34, 35, 36}));

  Frames sized;
  sized.four_bit_square();
  sized.st.packed4 = 1;
  sized.st.canvas_w = 8;
  sized.st.canvas_h = 8;
  sized.load(celb::desc_block(celb::DescBlock{.frames = {frame}}));
  cel::write_frames(sized.st, 0, sized.list(), 0, 0);
  const test::Bmp b = sized.picture("frame000.bmp");
  // The sized writer takes the whole word. Both flips turn the square end for end, so the 4 from
  // the bottom right comes first as 32 + 4 = 36.
  EXPECT_EQ((Bytes{b.at(0, 0), b.at(1, 0), b.at(0, 1), b.at(1, 1)}), (Bytes{36, 35, 34, 33}));
}

TEST(FrameLists, PageKindAndCanvasAfterTheWriters) {
  // The fixed writer reads 4-bit pages whatever packed4 was and leaves it 1;
  // the sized writer reads the kind packed4 names and leaves it and the canvas.
  const celb::Frame frame{.parts = {celb::Part{.w = 2, .h = 1}}};
  Frames fixed;
  fixed.st.page[0][0] = 0x21;
  // The second byte tells the two page kinds apart. Read as 4-bit, the two pixels come from byte 0
  // alone, 1 and 2; read as 8-bit they are the bytes 0x21 and 0x07.
  fixed.st.page[0][1] = 0x07;
  fixed.st.packed4 = 0;
  fixed.load(celb::desc_block(celb::DescBlock{.frames = {frame}}));
  cel::write_frames_fixed(fixed.st, 0, fixed.list());
  const test::Bmp a = fixed.picture("frame000.bmp");
  EXPECT_EQ((Bytes{a.at(48, 24), a.at(49, 24)}), (Bytes{1, 2}));
  EXPECT_EQ(fixed.st.packed4, 1);

  Frames sized;
  sized.st.page[0][0] = 0x21;
  sized.st.page[0][1] = 0x07;
  sized.st.packed4 = 0;
  sized.st.canvas_w = 16;
  sized.st.canvas_h = 8;
  sized.load(celb::desc_block(celb::DescBlock{.frames = {frame}}));
  cel::write_frames(sized.st, 0, sized.list(), 4, 2);
  const test::Bmp b = sized.picture("frame000.bmp");
  EXPECT_EQ((Bytes{b.at(4, 2), b.at(5, 2)}), (Bytes{0x21, 0x07}));
  EXPECT_EQ(sized.st.packed4, 0);
  EXPECT_EQ(sized.st.canvas_w, 16);
  EXPECT_EQ(sized.st.canvas_h, 8);
}

TEST(FrameLists, OnlyTheLowBytesOfWidthAndHeightCount) {
  // Width bytes 0x10 0x01 (272) draw 16 columns; height bytes 0x01 0x01 one row.
  const celb::Frame frame{.parts = {celb::Part{.w = 0x0110, .h = 0x0101}}};
  Frames fixed;
  // The filled area is wider and taller than the 16 x 1 part, so a writer that used the full
  // words, 272 and 257, would draw fives beyond column 15 or below the first row.
  std::memset(fixed.st.page[0], 0x55, 12);        // 24 pixels of 5 in row 0
  std::memset(fixed.st.page[0] + 64, 0x55, 12);   // and in row 1
  fixed.load(celb::desc_block(celb::DescBlock{.frames = {frame}}));
  cel::write_frames_fixed(fixed.st, 0, fixed.list());
  const test::Bmp a = fixed.picture("frame000.bmp");
  for (int x = 0; x < 96; ++x) {
    for (int y = 0; y < 64; ++y) {
      ASSERT_EQ(a.at(x, y), (y == 24 && x >= 48 && x < 64) ? 5 : 0) << x << ", " << y;
    }
  }

  Frames sized;
  std::memset(sized.st.page[0], 6, 24);
  // This page is read one byte to a pixel, so a row takes 128 bytes and row 1 starts at byte 128,
  // not 64.
  std::memset(sized.st.page[0] + 128, 6, 24);
  sized.st.canvas_w = 32;
  sized.st.canvas_h = 4;
  sized.load(celb::desc_block(celb::DescBlock{.frames = {frame}}));
  cel::write_frames(sized.st, 0, sized.list(), 0, 0);
  const test::Bmp b = sized.picture("frame000.bmp");
  for (int x = 0; x < 32; ++x) {
    for (int y = 0; y < 4; ++y) ASSERT_EQ(b.at(x, y), (y == 0 && x < 16) ? 6 : 0) << x << ", " << y;
  }
}

TEST(FrameLists, LaterPartsCoverEarlierOnesWhereOpaque) {
  // Three parts over pixel (0, 0): 1, then 2, then a transparent 0; at (1, 0)
  // the third part's 3 covers the second's 5.
  Frames f;
  f.st.page[0][0] = 1;
  f.st.page[1][0] = 2;
  f.st.page[1][1] = 5;
  f.st.page[2][0] = 0;
  f.st.page[2][1] = 3;
  f.st.canvas_w = 8;
  f.st.canvas_h = 4;
  f.load(celb::desc_block(celb::DescBlock{.frames = {celb::Frame{
      .parts = {celb::Part{.page = 0, .w = 1, .h = 1}, celb::Part{.page = 1, .w = 2, .h = 1},
                celb::Part{.page = 2, .w = 2, .h = 1}}}}}));
  cel::write_frames(f.st, 0, f.list(), 0, 0);
  const test::Bmp b = f.picture("frame000.bmp");
  // Drawing in the reverse order would leave 1 here and 5 beside it; copying zeros as well would
  // leave 0 here.
  EXPECT_EQ(b.at(0, 0), 2);
  EXPECT_EQ(b.at(1, 0), 3);
}

TEST(FrameLists, UnreadBytesDoNotMatter) {
  // Runs both writers over one block and returns the finished files, so the comparisons below
  // cover whole files byte for byte. The arguments change only the second word of the list entries
  // and the filler in the frame heads.
  auto pictures = [](std::uint16_t entry_pad, std::uint8_t head_fill) {
    Frames f;
    f.four_bit_square();
    const celb::Part p{.x = -3, .y = 2, .cell = 0x00, .w = 2, .h = 2, .attr = 0x0104};
    f.load(celb::desc_block(celb::DescBlock{
        .frames = {celb::Frame{.parts = {p}, .head_fill = head_fill}, celb::Frame{.parts = {p, p}, .head_fill = head_fill}},
        .entry_pad = entry_pad}));
    cel::write_frames_fixed(f.st, 0, f.list());
    // The canvas is set after the fixed writer because that call leaves its own size behind. The
    // sized writer starts at 2, after the two pictures already written, so the run ends with four
    // files.
    f.st.canvas_w = 16;
    f.st.canvas_h = 16;
    f.st.packed4 = 1;
    cel::write_frames(f.st, 2, f.list(), 8, 8);
    return f.dir.files();
  };
  const auto plain = pictures(0, 0);
  ASSERT_EQ(plain.size(), 4u);
  EXPECT_EQ(pictures(0xFFFF, 0xFF), plain);
  EXPECT_EQ(pictures(0x1234, 0x80), plain);
}

// As a signed 16-bit number 0x8000 is -32768, below 18, and would end the list at its first entry.
// Offsets must therefore be compared as unsigned.
TEST(FrameLists, OffsetsFrom0x8000UpAreFrames) {
  celb::DescBlock d{.frames = {celb::Frame{.parts = {celb::Part{.w = 2, .h = 1}}}}, .frames_at = 0x8000};
  Frames f;
  f.st.page[0][0] = 9;
  f.st.page[0][1] = 8;
  f.st.canvas_w = 8;
  f.st.canvas_h = 4;
  f.load(celb::desc_block(d));
  ASSERT_EQ(cel::desc_word(f.st, f.list()), 0x8000);
  EXPECT_EQ(cel::write_frames(f.st, 0, f.list(), 1, 1), 1);
  const test::Bmp b = f.picture("frame000.bmp");
  EXPECT_EQ(b.at(1, 1), 9);
  EXPECT_EQ(b.at(2, 1), 8);
}

TEST(FrameLists, OffsetsOutsideTheBlockAreFormatErrors) {
  const celb::Frame good{.parts = {celb::Part{.w = 2, .h = 2}}};
  struct Case {
    const char* what;
    std::function<Bytes()> block;
    // The block and the list position are functions so that each run gets a fresh block, and a
    // position can be worked out from the size of the block once it is loaded.
    std::function<std::uint16_t(const Frames&)> list_pos;
    std::vector<std::string> written;  // pictures finished before the error
  };
  const Case cases[] = {
      {"list position past the block", [&] { return celb::desc_block({.frames = {good}}); },
       [](const Frames& f) { return static_cast<std::uint16_t>(f.st.desc_block.size() - 1); }, {}},
      {"list running off the end",
       [&] {
         // Frame records first, the list last, and S cut so that the end
         // entry lies outside the block.
         Bytes b = celb::desc_block({.frames = {good}, .frames_at = 20});
         // The kept length is the size word plus 4, so size - 8 keeps everything but the last four
         // bytes, which are the end entry. The writer finishes the first frame and then fails on
         // reading the next entry.
         celb::at(b, 8).put16(static_cast<std::uint16_t>(b.size() - 8));
         b.resize(b.size() - 4);
         return b;
       },
       [](const Frames& f) { return f.list(); }, {"frame000.bmp"}},
      {"frame record past the block",
       [&] {
         Bytes b = celb::desc_block({.frames = {good, good}});
         // The second list entry lies at 16 + 4 = 20. It now points at 1024, beyond this small
         // block, while the first entry stays good.
         celb::at(b, 20).put16(0x0400);
         return b;
       },
       [](const Frames& f) { return f.list(); }, {"frame000.bmp"}},
      {"part records running past the block",
       [&] {
         Bytes b = celb::desc_block({.frames = {good, good}});
         b[b.size() - 24] = 2;  // the last frame's count: two records, one present
         return b;
       },
       [](const Frames& f) { return f.list(); }, {"frame000.bmp"}},
  };
  for (const Case& c : cases) {
    for (const bool fixed : {true, false}) {
      SCOPED_TRACE(testing::Message() << c.what << (fixed ? ", fixed writer" : ", sized writer"));
      // A fresh state and folder for each writer keep the pictures of one run from being counted
      // in the next.
      Frames f;
      f.st.canvas_w = 16;
      f.st.canvas_h = 16;
      f.load(c.block());
      const std::uint16_t list = c.list_pos(f);
      EXPECT_EQ(fault_of([&] {
                  if (fixed) {
                    cel::write_frames_fixed(f.st, 0, list);
                  } else {
                    cel::write_frames(f.st, 0, list, 0, 0);
                  }
                }),
                kFormat);
      // Frames before the bad one stay finished and the bad one leaves nothing: the file count
      // matches too, so no partly written picture remains in the folder.
      EXPECT_EQ(f.order, c.written);
      EXPECT_EQ(f.dir.files().size(), c.written.size());
    }
  }
}

}  // namespace
