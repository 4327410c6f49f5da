// The command-menu file: fourteen sections and the two closing groups in one
// numbered series, the section palettes, section 2's half-page move, the page
// kind of each group, the group blocks over the section block, and damage.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "builder/layouts.hpp"
#include "format/kinds.hpp"
#include "support/harness.hpp"

namespace {

using test::Bytes;
namespace menu = celb::menu;

// The kind is looked up by name at compile time, and every in-process conversion below takes this
// value; only the end-to-end test goes by the file name instead.
constexpr int kSelcom = cel::find_kind("D_SELCOM");
constexpr std::size_t kPage = 16384;
// Half a page is the unit section 2 moves, the span of one 4-bit logical page in the group tests,
// and the full size of group B's page.
constexpr std::size_t kHalf = 8192;

// The number is padded to three digits, so 7 gives d_sel007.bmp and 100 gives d_sel100.bmp.
std::string name(int n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "d_sel%03d.bmp", n);
  return buf;
}

// Packs a palette entry, stored as four bytes in the order blue, green, red, unused, back into the
// 15-bit word the builder was given. The shifts drop the low three bits of each channel, so the
// result does not depend on how 5 bits were widened to 8. For 0x0A0A the channels are red 10,
// green 16, blue 2, and 10 + 16 * 32 + 2 * 1024 gives 0x0A0A again. Bit 15 is lost, so expected
// colours must stay at or below 0x7FFF.
std::uint16_t colour_word(const test::Bmp& bmp, int i) {
  const std::size_t o = static_cast<std::size_t>(4 * i);
  const int blue = bmp.colours[o] >> 3, green = bmp.colours[o + 1] >> 3, red = bmp.colours[o + 2] >> 3;
  return static_cast<std::uint16_t>(red | (green << 5) | (blue << 10));
}

// Frames without parts still produce a picture each, which is enough for tests that look at count,
// order, size and palette.
std::vector<celb::Frame> blank_frames(int n) { return std::vector<celb::Frame>(static_cast<std::size_t>(n)); }

// One part of w x h pixels from the top-left of source cell `cell` of page
// `page`, at (x, y) from the frame origin.
celb::Frame one_part(std::uint8_t page, std::uint8_t cell, std::int16_t x, std::int16_t y, std::uint16_t w = 8,
                     std::uint16_t h = 8, std::uint16_t attr = 0) {
  return celb::Frame{{celb::Part{x, y, page, cell, w, h, attr}}};
}

// Every section gets colour 0 = 0x0100 + s, so its pictures can be told apart.
celb::CommandMenuFile numbered_file(const std::vector<int>& section_frames, int a_frames, int b_frames) {
  // `section_frames` is indexed for all 14 sections without a check, so a caller must pass at
  // least 14 counts, zeros included.
  celb::CommandMenuFile f;
  for (std::size_t s = 0; s < 14; ++s) {
    // With s at most 13 the sum stays within the red bits: section 13 gives 0x010D, which is red
    // 13 and green 8. The group colours 0x0A0A and 0x0B0B cannot collide with these.
    f.sections[s].colours = {static_cast<std::uint16_t>(0x0100 + s)};
    f.sections[s].frames = blank_frames(section_frames[s]);
  }
  f.group_a.palette[0] = 0x0A0A;
  f.group_a.frames = blank_frames(a_frames);
  f.group_b.palette[0] = 0x0B0B;
  f.group_b.frames = blank_frames(b_frames);
  return f;
}

// Gives the two halves of one page different bytes, so a pixel tells which half it was read from.
Bytes half_filled(std::uint8_t first, std::uint8_t second) {
  Bytes b(kPage, first);
  std::fill(b.begin() + kHalf, b.end(), second);
  return b;
}

Bytes joined(const Bytes& a, const Bytes& b) {
  Bytes out = a;
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

// Builds the expected series from the frame counts alone, then compares names, sizes and colour 0.
// Size separates sections from groups, and colour 0 tells one section from another, so a picture
// under the wrong number shows up.
TEST(CommandMenu, OneSeriesOverSectionsAndGroups) {
  struct Case {
    const char* what;
    std::vector<int> sections;
    int a, b;
  };
  // In the first case the sections give 15 pictures, so group A takes numbers 15 and 16 and group
  // B takes 17. In the second, 9 + 13 * 7 = 100 section pictures put group A at 100 to 102 and
  // group B at 103 and 104. In the third, group B starts the series at 0.
  const Case cases[] = {
      {"a few frames, sections 1 and 13 empty", {2, 0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0}, 2, 1},
      {"100 section pictures", {9, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7}, 3, 2},
      {"nothing but group B", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, 2},
  };
  for (const Case& c : cases) {
    const test::Conversion conv = test::convert_in_process(kSelcom, celb::command_menu_file(numbered_file(c.sections, c.a, c.b)));
    ASSERT_TRUE(conv.ok) << c.what << ": " << conv.message;
    // Expected: each section's pictures with its colour 0, then A's, then B's.
    struct Want {
      int size;
      std::uint16_t colour0;
    };
    std::vector<Want> want;
    // An empty section adds nothing here, so it must not use up a number: in the first case
    // section 2's pictures follow straight on from section 0's as 2, 3 and 4.
    for (std::size_t s = 0; s < 14; ++s)
      for (int k = 0; k < c.sections[s]; ++k) want.push_back({192, static_cast<std::uint16_t>(0x0100 + s)});
    for (int k = 0; k < c.a; ++k) want.push_back({64, 0x0A0A});
    for (int k = 0; k < c.b; ++k) want.push_back({32, 0x0B0B});

    std::vector<std::string> order;
    for (std::size_t n = 0; n < want.size(); ++n) order.push_back(name(static_cast<int>(n)));
    // `order` is compared as well as the file contents because it pins the sequence in which the
    // pictures were written, not just the set of names.
    EXPECT_EQ(conv.order, order) << c.what;
    // This has to stop the test on a mismatch, since the loop below looks up one file for each
    // expected picture.
    ASSERT_EQ(conv.files.size(), want.size()) << c.what;
    for (std::size_t n = 0; n < want.size(); ++n) {
      const test::Bmp bmp = test::parse_bmp(conv.files.at(name(static_cast<int>(n))));
      EXPECT_EQ(bmp.width, want[n].size) << c.what << " picture " << n;
      EXPECT_EQ(bmp.height, want[n].size) << c.what << " picture " << n;
      EXPECT_EQ(colour_word(bmp, 0), want[n].colour0) << c.what << " picture " << n;
    }
  }
  // The hundredth picture is group A's first.
  const test::Conversion conv =
      test::convert_in_process(kSelcom, celb::command_menu_file(numbered_file(cases[1].sections, 3, 2)));
  ASSERT_TRUE(conv.ok);
  EXPECT_EQ(test::parse_bmp(conv.files.at("d_sel099.bmp")).width, 192);
  EXPECT_EQ(test::parse_bmp(conv.files.at("d_sel100.bmp")).width, 64);
  EXPECT_EQ(test::parse_bmp(conv.files.at("d_sel103.bmp")).width, 32);
}

TEST(CommandMenu, SectionPicturesHaveTheirSixtyFourColoursAndBlackAbove) {
  celb::CommandMenuFile f = numbered_file({1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 1, 0);
  for (std::size_t s = 0; s < 14; ++s) {
    // The single colour from `numbered_file` is removed first; otherwise the 64 pushed below would
    // start at index 1.
    f.sections[s].colours.clear();
    // Section s covers 0x0400 * (s + 1) + 1 to + 64. The ranges do not overlap, no value is 0, and
    // the largest, 0x3840 for section 13, fits in 15 bits. A colour from another section, or a
    // blank one, is therefore noticed.
    for (int i = 0; i < 64; ++i) f.sections[s].colours.push_back(static_cast<std::uint16_t>(0x0400 * (s + 1) + i + 1));
  }
  // Group A fills all 256 entries with white, in contrast to the section pictures, whose upper 192
  // must be black.
  for (int i = 0; i < 256; ++i) f.group_a.palette[static_cast<std::size_t>(i)] = 0x7FFF;
  const test::Conversion conv = test::convert_in_process(kSelcom, celb::command_menu_file(f));
  ASSERT_TRUE(conv.ok) << conv.message;
  // Only sections 0, 1 and 13 have a frame, so pictures 0, 1 and 2 belong to them and picture 3 is
  // group A's.
  const int section_of[] = {0, 1, 13};
  for (int n = 0; n < 3; ++n) {
    const test::Bmp bmp = test::parse_bmp(conv.files.at(name(n)));
    const auto s = static_cast<std::size_t>(section_of[n]);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(colour_word(bmp, i), f.sections[s].colours[static_cast<std::size_t>(i)]) << n << " colour " << i;
    for (int i = 64; i < 256; ++i) EXPECT_EQ(colour_word(bmp, i), 0) << n << " colour " << i;
  }
  const test::Bmp a = test::parse_bmp(conv.files.at(name(3)));
  EXPECT_EQ(colour_word(a, 0), 0x7FFF);
  EXPECT_EQ(colour_word(a, 255), 0x7FFF);
}

// The six half pages, seen through 8-bit parts: part k shows half k (page
// k / 2, source cell row 0 or 8) at canvas (8 * k + 44, 28).
TEST(CommandMenu, OnlySectionTwoMovesItsHalfPages) {
  // The six parts sit side by side, 8 pixels apart, so a single picture shows all the half pages
  // at once.
  std::vector<celb::Part> parts;
  for (int k = 0; k < 6; ++k)
    parts.push_back(celb::Part{static_cast<std::int16_t>(8 * k), 0, static_cast<std::uint8_t>(k / 2),
                               static_cast<std::uint8_t>(k % 2 ? 0x80 : 0x00), 8, 8, 0});
  // All fill bytes are below 128, which keeps the pages 8-bit, so a drawn pixel equals the byte
  // stored in its half page.
  const Bytes first = joined(half_filled(0x00, 0x11), half_filled(0x22, 0x33));  // pages 0 and 1
  const Bytes second = half_filled(0x44, 0x55);                                  // page 2

  struct Case {
    std::size_t section;
    std::uint8_t halves[6];
  };
  // For section 2, halves 2, 3 and 4 are copied down to 1, 2 and 3. The 0x11 half is overwritten,
  // while half 4 keeps its contents, so 0x44 appears twice. Sections 1 and 3 are the neighbours
  // that must stay as loaded.
  const Case cases[] = {
      {1, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}},
      {2, {0x00, 0x22, 0x33, 0x44, 0x44, 0x55}},
      {3, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}},
  };
  for (const Case& c : cases) {
    celb::CommandMenuFile f;
    // The first block fills pages 0 and 1 exactly, so the second one starts on page 2.
    f.sections[c.section].cells1 = {first, {}};
    f.sections[c.section].cells2 = {second, {}};
    // No other section or group has frames, so this picture is number 0 whichever section is
    // tested.
    f.sections[c.section].frames = {celb::Frame{parts}};
    const test::Conversion conv = test::convert_in_process(kSelcom, celb::command_menu_file(f));
    ASSERT_TRUE(conv.ok) << conv.message;
    ASSERT_EQ(conv.order, std::vector<std::string>{name(0)});
    const test::Bmp bmp = test::parse_bmp(conv.files.at(name(0)));
    for (int k = 0; k < 6; ++k) {
      EXPECT_EQ(bmp.at(44 + 8 * k, 28), c.halves[k]) << "section " << c.section << " half " << k;
      // The opposite corner of the 8 x 8 part is checked too, so a part drawn only partly from the
      // right half does not pass.
      EXPECT_EQ(bmp.at(44 + 8 * k + 7, 28 + 7), c.halves[k]) << "section " << c.section << " half " << k;
    }
  }
}

TEST(CommandMenu, SecondBlockOfASectionDecidesThePageKind) {
  // A two-pixel part of logical page 0 at the frame origin.
  struct Case {
    std::uint8_t first_block, second_block;
    std::uint8_t left, right;  // the two pixels drawn
  };
  // A block with a byte above 127 marks its pages as 4-bit. Both cases have one such block and
  // differ only in its place, so the result shows that the later block overrides the earlier one.
  // In the second case byte 0x25 of page 0 is split into 5 and then 2.
  const Case cases[] = {
      {0x93, 0x25, 0x93, 0x93},  // 8-bit: page 0 byte by byte
      {0x25, 0x93, 0x05, 0x02},  // 4-bit: low nibble, then high nibble
  };
  for (const Case& c : cases) {
    celb::CommandMenuFile f;
    f.sections[5].cells1 = {Bytes(kPage, c.first_block), {}};
    f.sections[5].cells2 = {Bytes(kPage, c.second_block), {}};
    f.sections[5].frames = {one_part(0, 0x00, 0, 0, 2, 1)};
    const test::Conversion conv = test::convert_in_process(kSelcom, celb::command_menu_file(f));
    ASSERT_TRUE(conv.ok) << conv.message;
    const test::Bmp bmp = test::parse_bmp(conv.files.at(name(0)));
    EXPECT_EQ(bmp.at(44, 28), c.left) << int(c.first_block);
    EXPECT_EQ(bmp.at(45, 28), c.right) << int(c.first_block);
    // The part is two pixels wide, so the third pixel must still be background.
    EXPECT_EQ(bmp.at(46, 28), 0);
  }
}

TEST(CommandMenu, GroupsDrawFromRawFourBitPages) {
  celb::CommandMenuFile f;
  f.group_a.page = half_filled(0x21, 0x43);
  // The second part reads logical page 1, the 0x43 half, whose pixels are 3, 4 unflipped.
  // Attribute 0x0302 turns them round to 4, 3 and adds 2 * 16 for the sub-palette, giving 36 and
  // 35.
  f.group_a.frames = {celb::Frame{{celb::Part{0, 0, 0, 0, 2, 1, 0}, celb::Part{4, 0, 1, 0, 2, 1, 0x0302}}}};
  f.group_b.page = Bytes(kHalf, 0x65);
  // Negative x is allowed: -4 from the origin at 16 lands on column 12, and y 2 on row 18. The
  // part names logical page 1, which group B does not load itself, so group A's second half must
  // survive.
  f.group_b.frames = {celb::Frame{{celb::Part{0, 0, 0, 0, 2, 1, 0}, celb::Part{-4, 2, 1, 0, 2, 1, 0}}}};
  const test::Conversion conv = test::convert_in_process(kSelcom, celb::command_menu_file(f));
  ASSERT_TRUE(conv.ok) << conv.message;
  ASSERT_EQ(conv.order, (std::vector<std::string>{name(0), name(1)}));

  // Group A, origin (32, 24): logical page 0 is 1, 2; logical page 1 drawn
  // with sub-palette 2 and both flips is 4, 3 shifted by 32.
  const test::Bmp a = test::parse_bmp(conv.files.at(name(0)));
  EXPECT_EQ(a.at(32, 24), 1);
  EXPECT_EQ(a.at(33, 24), 2);
  EXPECT_EQ(a.at(36, 24), 4 + 32);
  EXPECT_EQ(a.at(37, 24), 3 + 32);
  // Group B, origin (16, 16): its own half page is logical page 0; logical
  // page 1 is still the second half of group A's page.
  const test::Bmp b = test::parse_bmp(conv.files.at(name(1)));
  EXPECT_EQ(b.at(16, 16), 5);
  EXPECT_EQ(b.at(17, 16), 6);
  EXPECT_EQ(b.at(12, 18), 3);
  EXPECT_EQ(b.at(13, 18), 4);
}

TEST(CommandMenu, TheSectionChainMayComeBackButThereAreAlwaysFourteenSections) {
  // Section 0 has two frames and the others five, so following the normal chain would give 2 + 13
  // * 5 = 67 pictures instead of 28.
  celb::CommandMenuFile f = numbered_file({2, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5}, 0, 0);
  Bytes file = celb::command_menu_file(f);
  celb::at(file, 8).put16(0);  // section 0's entry names itself as the next one
  const test::Conversion conv = test::convert_in_process(kSelcom, file);
  ASSERT_TRUE(conv.ok) << conv.message;
  ASSERT_EQ(conv.order.size(), 28u);  // section 0's two frames, fourteen times
  for (int n = 0; n < 28; ++n) {
    const test::Bmp bmp = test::parse_bmp(conv.files.at(name(n)));
    EXPECT_EQ(colour_word(bmp, 0), 0x0100 + n / 2) << n;  // each with its own section's palette
  }
}

// Group blocks cover bytes 0-919 of the section block; its bytes 920 on are
// still there for the group's list to point into.
TEST(CommandMenu, GroupListsReachTheSectionBlockBeyondTheirOwnBytes) {
  celb::CommandMenuFile f;
  f.group_a.page = half_filled(0x21, 0x43);
  f.group_b.page = Bytes(kHalf, 0x65);
  Bytes file = celb::command_menu_file(f);
  // A list at 30000 in the section block: one frame at 30008 with one part.
  Bytes list;
  // The four words take 8 bytes, so the frame record that follows begins at 30008, as the first
  // word says. Moving the list means changing that word and both list offsets below.
  celb::put16(list, 30008);
  celb::put16(list, 0);
  celb::put16(list, 0);
  celb::put16(list, 0);
  celb::put_frame_record(list, one_part(0, 0x00, 0, 0, 2, 1));
  celb::at(file, 30000).put_bytes(list);
  // Both groups are pointed at the same list, yet draw different pixels, because each loads its
  // own page before drawing.
  celb::at(file, menu::kGroupABlock + 12).put16(30000);
  celb::at(file, menu::kGroupBBlock + 12).put16(30000);
  const test::Conversion conv = test::convert_in_process(kSelcom, file);
  ASSERT_TRUE(conv.ok) << conv.message;
  ASSERT_EQ(conv.order, (std::vector<std::string>{name(0), name(1)}));
  const test::Bmp a = test::parse_bmp(conv.files.at(name(0)));
  EXPECT_EQ(a.at(32, 24), 1);
  EXPECT_EQ(a.at(33, 24), 2);
  const test::Bmp b = test::parse_bmp(conv.files.at(name(1)));
  EXPECT_EQ(b.at(16, 16), 5);
  EXPECT_EQ(b.at(17, 16), 6);
}

// One word is changed in an otherwise good file. The number of pictures already written shows when
// the bad offset is met: an error must not come early, nor remove earlier output.
TEST(CommandMenu, OffsetsOutsideTheSectionBlockAreFormatErrors) {
  struct Case {
    const char* what;
    std::size_t at;
    std::uint16_t value;
    std::size_t pictures_before;
  };
  const std::size_t entry1 = 8;  // section 0's next-entry word
  // The section block is 36864 bytes long, so 36863 is inside it but leaves no room for a 16-bit
  // word. The bad link counts one picture because section 0 is drawn before its link is followed.
  // Group A's list is reached after 14 section pictures and group B's after 15.
  const Case cases[] = {
      {"next section entry at the block's last byte", entry1, 36863, 1},
      {"next section entry far outside", entry1, 0xFFF0, 1},
      {"section 0's frame list outside", 12, 36863, 0},
      {"group A's frame list outside", menu::kGroupABlock + 12, 0xFFFF, 14},
      {"group B's frame list at the block's end", menu::kGroupBBlock + 12, 36864, 15},
  };
  for (const Case& c : cases) {
    celb::CommandMenuFile f = numbered_file({1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, 1, 1);
    Bytes file = celb::command_menu_file(f);
    celb::at(file, c.at).put16(c.value);
    const test::Conversion conv = test::convert_in_process(kSelcom, file);
    EXPECT_FALSE(conv.ok) << c.what;
    EXPECT_EQ(conv.fault, test::kFormatError) << c.what;
    EXPECT_EQ(conv.files.size(), c.pictures_before) << c.what;
  }
}

TEST(CommandMenu, AFileCutAnywhereEndsWithEndOfFile) {
  // Empty sections are mixed in so that cuts also fall in data of sections that draw nothing.
  celb::CommandMenuFile f = numbered_file({1, 0, 2, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 1, 1);
  for (auto& s : f.sections) {
    s.cells1 = {Bytes(3000, 0x12), {}};
    s.cells2 = {Bytes(100, 0x34), {}};
  }
  const Bytes whole = celb::command_menu_file(f);
  // The whole file must convert first; otherwise the failures below might have a cause other than
  // the cut.
  ASSERT_TRUE(test::convert_in_process(kSelcom, whole).ok);
  // The fixed cuts stand at edges: an empty file, one byte short of the section block (36863),
  // inside the first cell block's length field, one byte short of group A's 920-byte block and of
  // its page, and one byte short of the whole file.
  std::vector<std::size_t> cuts = {0, 100, 36863, 36900, menu::kSectionCells, menu::kSectionCells + 2,
                                   menu::kSectionCells + 30, menu::kGroupABlock + 919, menu::kGroupAPalette + 100,
                                   menu::kGroupAPage + 16383, menu::kGroupBPage, whole.size() - 1};
  // The regular steps add cuts between the chosen edges; the loop condition keeps each of them
  // shorter than the file.
  for (std::size_t cut = 50000; cut < whole.size(); cut += 23456) cuts.push_back(cut);
  for (std::size_t cut : cuts) {
    const Bytes part(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
    const test::Conversion conv = test::convert_in_process(kSelcom, part);
    EXPECT_FALSE(conv.ok) << "cut at " << cut;
    EXPECT_EQ(conv.fault, test::kEofError) << "cut at " << cut;
  }
  // Cut in group B's page: every earlier picture is in place.
  const Bytes part(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(menu::kGroupBPage + 10));
  // The sections give 1 + 2 + 1 + 1 = 5 pictures and group A one more; group B's would have been
  // the seventh.
  EXPECT_EQ(test::convert_in_process(kSelcom, part).files.size(), 6u);
}

// Runs the program on a named file and checks exit code, console text and written files, which the
// in-process tests leave out. The kind is given in lower case, while the file and the printed line
// are in upper case.
TEST(CommandMenu, RunsEndToEnd) {
  celb::CommandMenuFile f = numbered_file({1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 1, 1);
  const test::Run run = test::run_celdump({"d_selcom"}, {{"D_SELCOM.CVT", celb::command_menu_file(f)}});
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.out, "D_SELCOM.CVT:\n");
  EXPECT_EQ(run.err, "");
  ASSERT_EQ(run.written.size(), 4u);
  // 1078 is the 14-byte file header, the 40-byte info header and 256 palette entries of 4 bytes.
  // The pixels follow at one byte each, without row padding because each width is a multiple of 4:
  // 36864 + 1078 = 37942 bytes here.
  EXPECT_EQ(run.written.at("d_sel000.bmp").size(), 192u * 192 + 1078);
  EXPECT_EQ(run.written.at("d_sel001.bmp").size(), 192u * 192 + 1078);
  EXPECT_EQ(run.written.at("d_sel002.bmp").size(), 64u * 64 + 1078);
  EXPECT_EQ(run.written.at("d_sel003.bmp").size(), 32u * 32 + 1078);
}

}  // namespace
