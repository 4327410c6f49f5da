// Finale files: the twelve items in reading order, the three page-column
// pictures, the sprite frames from 003 and the damage cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "builder/layouts.hpp"
#include "format/kinds.hpp"
#include "support/harness.hpp"

namespace {

using test::Bytes;

constexpr int kFinbar = cel::find_kind("D_FINBAR");
constexpr std::size_t kPage = 16384;

// Bytes that say where they come from: item tag t, position i. They repeat
// every 997 bytes, so that a block of six pages still codes to fewer than
// 65536 bytes (its length field is the stop group of a palette group list).
Bytes tagged(std::size_t n, int t) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t j = i % 997;
    b[i] = static_cast<std::uint8_t>((static_cast<std::size_t>(t) * 41 + j * 7 + j / 128) % 251 + 1);
  }
  return b;
}

celb::CellBlock block(Bytes output) { return celb::CellBlock{std::move(output), {}}; }

celb::Frame empty_frame() { return celb::Frame{}; }

// A complete file whose every item is told apart by its content: the three
// pictures fill all six pages, each with its own colours.
celb::FinaleFile tagged_file(int frames = 2) {
  celb::FinaleFile f;
  f.picture0 = {{0x0401, 0x0402, 0x0403, 0x0404}, block(tagged(6 * kPage, 1))};
  f.hidden1 = {{0x7FFF, 0x7FFF}, block(tagged(6 * kPage, 2))};
  f.hidden2 = {{0x7FFE, 0x7FFE}, block(tagged(3 * kPage, 3))};
  f.stretch1 = tagged(128 + kPage - 4, 4);
  f.picture1 = {{0x0801, 0x0802}, block(tagged(6 * kPage, 5))};
  for (int i = 0; i < frames; ++i) f.frames.frames.push_back(empty_frame());
  f.frames.leading = 0xD5;
  f.frame_colours = {0x0000, 0x0C01, 0x0C02, 0x0C03};
  f.frame_cells1 = block(Bytes(kPage, 0x11));
  f.stretch2 = tagged(8192, 6);
  f.picture2 = {{0x1001, 0x1002, 0x1003, 0x1004, 0x1005, 0x1006}, block(tagged(6 * kPage, 7))};
  return f;
}

std::uint16_t colour_word(const test::Bmp& bmp, int i) {
  const std::size_t o = static_cast<std::size_t>(4 * i);
  const int blue = bmp.colours[o] >> 3, green = bmp.colours[o + 1] >> 3, red = bmp.colours[o + 2] >> 3;
  return static_cast<std::uint16_t>(red | (green << 5) | (blue << 10));
}

// Compares a page-column picture with the six pages it should show.
void expect_page_columns(const test::Bmp& bmp, int width, const std::array<Bytes, 6>& pages, const char* what) {
  ASSERT_EQ(bmp.width, width) << what;
  ASSERT_EQ(bmp.height, 256) << what;
  int wrong = 0;
  for (int y = 0; y < 256; ++y) {
    for (int x = 0; x < width; ++x) {
      const int band = x / 128;
      const Bytes& page = pages[static_cast<std::size_t>(2 * band + y / 128)];
      const std::uint8_t want = page[static_cast<std::size_t>((y % 128) * 128 + x % 128)];
      if (bmp.at(x, y) != want && ++wrong <= 5) ADD_FAILURE() << what << ": pixel " << x << "," << y;
    }
  }
  EXPECT_EQ(wrong, 0) << what;
}

std::array<Bytes, 6> pages_of(const Bytes& output) {
  std::array<Bytes, 6> pages;
  for (std::size_t p = 0; p < 6; ++p)
    pages[p].assign(output.begin() + static_cast<std::ptrdiff_t>(p * kPage),
                    output.begin() + static_cast<std::ptrdiff_t>((p + 1) * kPage));
  return pages;
}

std::vector<std::string> names(const std::string& prefix, const std::vector<int>& numbers) {
  std::vector<std::string> out;
  for (int n : numbers) {
    char digits[4];
    std::snprintf(digits, sizeof digits, "%03d", n);
    out.push_back(prefix + digits + ".bmp");
  }
  return out;
}

TEST(Finale, PicturesAreCreatedWithPicture002Last) {
  struct Case {
    int kind;
    int frames;
    std::vector<std::string> order;
  };
  const Case cases[] = {
      {kFinbar, 0, names("fnbar", {0, 1, 2})},
      {kFinbar, 5, names("fnbar", {0, 1, 3, 4, 5, 6, 7, 2})},
      {37, 1, names("fnole", {0, 1, 3, 2})},  // D_FINOLE: third character, then fifth to eighth
      {39, 0, names("fnevr", {0, 1, 2})},
  };
  for (const Case& c : cases) {
    const test::Conversion conv = test::convert_in_process(c.kind, celb::finale_file(tagged_file(c.frames)));
    ASSERT_TRUE(conv.ok) << c.kind << ": " << conv.message;
    EXPECT_EQ(conv.order, c.order) << c.kind << " with " << c.frames << " frames";
    ASSERT_EQ(conv.files.size(), c.order.size());
    const std::string prefix = c.order[0].substr(0, 5);
    EXPECT_EQ(conv.files.at(prefix + "000.bmp").size(), 352u * 256 + 1078);
    EXPECT_EQ(conv.files.at(prefix + "001.bmp").size(), 320u * 256 + 1078);
    EXPECT_EQ(conv.files.at(prefix + "002.bmp").size(), 320u * 256 + 1078);
    for (int n = 3; n < 3 + c.frames; ++n) EXPECT_EQ(conv.files.at(names(prefix, {n})[0]).size(), 7222u);
  }
}

TEST(Finale, EachPictureShowsItsOwnBlockAndPalette) {
  const celb::FinaleFile f = tagged_file(1);
  const test::Conversion c = test::convert_in_process(kFinbar, celb::finale_file(f));
  ASSERT_TRUE(c.ok) << c.message;

  const test::Bmp p0 = test::parse_bmp(c.files.at("fnbar000.bmp"));
  expect_page_columns(p0, 352, pages_of(f.picture0.cells.output), "picture 000");
  const test::Bmp p1 = test::parse_bmp(c.files.at("fnbar001.bmp"));
  expect_page_columns(p1, 320, pages_of(f.picture1.cells.output), "picture 001");
  const test::Bmp p2 = test::parse_bmp(c.files.at("fnbar002.bmp"));
  expect_page_columns(p2, 320, pages_of(f.picture2.cells.output), "picture 002");

  // Each palette: the list's colours, then its stop group (the block's length
  // field, low word first), then 0xFFFF for the rest.
  struct PaletteCase {
    const test::Bmp* bmp;
    std::vector<std::uint16_t> colours;
  } palettes[] = {{&p0, f.picture0.colours}, {&p1, f.picture1.colours}, {&p2, f.picture2.colours}};
  for (const auto& pc : palettes) {
    const std::size_t k = pc.colours.size();
    for (std::size_t i = 0; i < k; ++i) EXPECT_EQ(colour_word(*pc.bmp, static_cast<int>(i)), pc.colours[i]) << i;
    EXPECT_EQ(colour_word(*pc.bmp, static_cast<int>(k + 1)), 0);
    EXPECT_EQ(colour_word(*pc.bmp, static_cast<int>(k + 2)), 0x7FFF);
    EXPECT_EQ(colour_word(*pc.bmp, 255), 0x7FFF);
  }
  const test::Bmp frame = test::parse_bmp(c.files.at("fnbar003.bmp"));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(colour_word(frame, i), f.frame_colours[static_cast<std::size_t>(i)]) << i;
}

TEST(Finale, RawStretchesAndTheFirstScanShowThroughShortBlocks) {
  celb::FinaleFile f = tagged_file(0);
  for (int i = 0; i < 10; ++i) f.groups_before_marker1.push_back({0x01, static_cast<std::uint8_t>(i), 0x20, 0x30});
  f.hidden2 = {{0x7FFE, 0x7FFE}, block({})};
  f.picture1 = {{0x0801, 0x0802}, block(Bytes(100, 0x99))};
  f.picture2 = {{0x1001, 0x1002}, block(Bytes(50, 0x77))};
  const test::Conversion c = test::convert_in_process(kFinbar, celb::finale_file(f));
  ASSERT_TRUE(c.ok) << c.message;

  // Picture 001: page 0 is the block's 100 bytes, then the 16384-byte raw
  // stretch that follows the 128 bytes read into the palette (the marker
  // group being the first 4 of them); page 1 starts with the groups of the
  // first scan, marker included, over what the first hidden block left.
  std::array<Bytes, 6> pages1 = pages_of(tagged(6 * kPage, 2));
  const Bytes raw(f.stretch1.begin() + 124, f.stretch1.end());
  std::copy(raw.begin(), raw.end(), pages1[0].begin());
  std::fill_n(pages1[0].begin(), 100, 0x99);
  std::size_t at = 0;
  for (const auto& g : f.groups_before_marker1)
    for (std::uint8_t b : g) pages1[1][at++] = b;
  for (std::uint8_t b : f.marker1) pages1[1][at++] = b;
  expect_page_columns(test::parse_bmp(c.files.at("fnbar001.bmp")), 320, pages1, "picture 001");

  // Picture 002: page 0 is the block's 50 bytes, the 8192 raw bytes after
  // them, then what the first frame block left; the other pages are as
  // picture 001 left them (the second frame block is empty).
  std::array<Bytes, 6> pages2 = pages1;
  pages2[0] = Bytes(kPage, 0x11);
  std::copy(f.stretch2.begin(), f.stretch2.end(), pages2[0].begin());
  std::fill_n(pages2[0].begin(), 50, 0x77);
  const test::Bmp p2 = test::parse_bmp(c.files.at("fnbar002.bmp"));
  expect_page_columns(p2, 320, pages2, "picture 002");
}

TEST(Finale, ScansPassOverEveryGroupButTheMarker) {
  // Groups that look almost like a marker group; 00 00 05 05 is the marker.
  const std::vector<celb::Group> near = {{0, 0, 0, 0}, {0, 0, 5, 0}, {0, 0, 0, 5}, {1, 0, 5, 5}};
  const celb::FinaleFile base = tagged_file(1);
  celb::FinaleFile f = base;
  f.groups_before_marker1 = near;
  f.groups_before_marker2 = near;
  f.marker1 = {0, 0, 5, 5};
  f.frame_colours = {0x0000, 0x0505, 0x0C02, 0x0C03};
  const test::Conversion plain = test::convert_in_process(kFinbar, celb::finale_file(base));
  const test::Conversion c = test::convert_in_process(kFinbar, celb::finale_file(f));
  ASSERT_TRUE(plain.ok) << plain.message;
  ASSERT_TRUE(c.ok) << c.message;
  EXPECT_EQ(c.order, plain.order);
  for (const char* name : {"fnbar000.bmp", "fnbar001.bmp", "fnbar002.bmp"}) {
    EXPECT_EQ(c.files.at(name), plain.files.at(name)) << name;
  }
  // The second marker is read again as the first group of the frames' palette.
  const test::Bmp frame = test::parse_bmp(c.files.at("fnbar003.bmp"));
  EXPECT_EQ(colour_word(frame, 0), 0x0000);
  EXPECT_EQ(colour_word(frame, 1), 0x0505);
  EXPECT_EQ(colour_word(frame, 2), 0x0C02);
}

TEST(Finale, FirstScanOfMoreThan4096GroupsKeepsTheFirst4096) {
  celb::FinaleFile f = tagged_file(0);
  for (int i = 0; i < 4100; ++i)
    f.groups_before_marker1.push_back({static_cast<std::uint8_t>(i & 0xFF), static_cast<std::uint8_t>(i >> 8), 0, 2});
  f.hidden2 = {{0x7FFE, 0x7FFE}, block({})};
  f.picture1 = {{0x0801, 0x0802}, block(Bytes(kPage, 0x99))};
  const test::Conversion c = test::convert_in_process(kFinbar, celb::finale_file(f));
  ASSERT_TRUE(c.ok) << c.message;
  const test::Bmp p1 = test::parse_bmp(c.files.at("fnbar001.bmp"));
  // Page 1 is the lower half of the first band: group k at bytes 4k to 4k + 3.
  for (int k : {0, 1, 2047, 4095}) {
    const int byte = 4 * k;
    EXPECT_EQ(p1.at(byte % 128, 128 + byte / 128), k & 0xFF) << k;
    EXPECT_EQ(p1.at(byte % 128 + 1, 128 + byte / 128), k >> 8) << k;
    EXPECT_EQ(p1.at(byte % 128 + 3, 128 + byte / 128), 2) << k;
  }
  // The rest of the picture is unchanged.
  EXPECT_EQ(p1.at(0, 0), 0x99);
  EXPECT_EQ(p1.at(128, 0), tagged(6 * kPage, 2)[2 * kPage]);
}

TEST(Finale, SecondFrameBlockStartsOnThePageAfterTheFirst) {
  celb::FinaleFile f = tagged_file(0);
  f.frame_cells1 = block(Bytes(3 * kPage, 0x11));  // pages 0 to 2, nibbles 1
  f.frame_cells2 = block(Bytes(kPage, 0x22));      // page 3, nibbles 2
  celb::Frame frame;
  // Logical page 6 is the first half of page 3, logical page 5 the second
  // half of page 2. Sub-palette bytes 3 and 1.
  frame.parts.push_back(celb::Part{-48, -24, 6, 0x00, 8, 4, 0x0303});
  frame.parts.push_back(celb::Part{0, 0, 5, 0x11, 6, 2, 0x0001});
  f.frames.frames = {frame};
  const test::Conversion c = test::convert_in_process(kFinbar, celb::finale_file(f));
  ASSERT_TRUE(c.ok) << c.message;
  const test::Bmp bmp = test::parse_bmp(c.files.at("fnbar003.bmp"));
  ASSERT_EQ(bmp.width, 96);
  ASSERT_EQ(bmp.height, 64);
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 96; ++x) {
      int want = 0;
      if (x < 8 && y < 4) want = 2 + 48;
      if (x >= 48 && x < 54 && y >= 24 && y < 26) want = 1 + 16;
      ASSERT_EQ(bmp.at(x, y), want) << x << "," << y;
    }
  }
}

TEST(Finale, EndOfInputStopsAfterThePicturesAlreadyWritten) {
  const Bytes full = celb::finale_file(tagged_file(2));
  const test::Conversion whole = test::convert_in_process(kFinbar, full);
  ASSERT_TRUE(whole.ok) << whole.message;

  // A cut anywhere ends the conversion with the end-of-file message, after a
  // leading part of the pictures, each the same as in the whole conversion.
  std::size_t seen_partial = 0;
  for (std::size_t size = 0; size + 4 < full.size(); size += 1999) {
    const Bytes cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(size));
    const test::Conversion c = test::convert_in_process(kFinbar, cut);
    ASSERT_FALSE(c.ok) << size;
    EXPECT_EQ(c.fault, test::kEofError) << size;
    ASSERT_LE(c.order.size(), whole.order.size()) << size;
    EXPECT_TRUE(std::equal(c.order.begin(), c.order.end(), whole.order.begin())) << size;
    for (const auto& name : c.order) EXPECT_EQ(c.files.at(name), whole.files.at(name)) << size << " " << name;
    EXPECT_EQ(c.files.size(), c.order.size()) << size;
    if (!c.order.empty() && c.order.size() < whole.order.size()) ++seen_partial;
  }
  EXPECT_GT(seen_partial, 0u);

  // Two cuts end to end: inside the descriptor block (its 8 leading bytes
  // are 0xD5), and 10 bytes before the end, inside picture 002's block.
  const Bytes lead(8, 0xD5);
  const auto desc = std::search(full.begin(), full.end(), lead.begin(), lead.end());
  ASSERT_NE(desc, full.end());
  struct Cut {
    std::size_t size;
    std::vector<std::string> written;
  } cuts[] = {{static_cast<std::size_t>(desc - full.begin()) + 12, names("fnbar", {0, 1})},
              {full.size() - 10, names("fnbar", {0, 1, 3, 4})}};
  for (const Cut& cut : cuts) {
    const Bytes input(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(cut.size));
    const test::Run run = test::run_celdump({"d_finbar"}, {{"D_FINBAR.CVT", input}});
    EXPECT_EQ(run.out, "D_FINBAR.CVT:unexpected end of file![D_FINBAR.CVT]\n") << cut.size;
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.err, "");
    std::vector<std::string> written;
    for (const auto& [name, bytes] : run.written) written.push_back(name);
    std::vector<std::string> want = cut.written;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(written, want) << cut.size;
  }
}

}  // namespace
