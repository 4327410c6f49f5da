// Backgrounds: palette, 32 unread bytes and five raw pages put together as
// one 320 x 240 picture named after the kind.
#include <gtest/gtest.h>

#include <cstdint>

#include "builder/layouts.hpp"
#include "format/kinds.hpp"
#include "support/harness.hpp"

namespace {

using test::Bytes;

constexpr int kFirstBackground = cel::find_kind("Z_BACK01");

// Every page byte names its page and position: page p, row r, column c holds
// (p * 50 + r + c) mod 251 + 1, never 0 and different for neighbours.
std::uint8_t page_byte(int p, int r, int c) { return static_cast<std::uint8_t>((p * 50 + r + c) % 251 + 1); }

celb::BackgroundFile numbered_background() {
  celb::BackgroundFile f;
  for (int i = 0; i < 256; ++i) f.palette[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(i * 97);
  for (int p = 0; p < 5; ++p) {
    Bytes& page = f.pages[static_cast<std::size_t>(p)];
    page.resize(16384);
    for (int r = 0; r < 128; ++r)
      for (int c = 0; c < 128; ++c) page[static_cast<std::size_t>(r * 128 + c)] = page_byte(p, r, c);
  }
  return f;
}

// The page pixel that the picture shows at canvas (x, y).
std::uint8_t expected_pixel(int x, int y) {
  const bool lower = y >= 120;
  const int row = lower ? y - 120 : y;
  if (x < 128) return page_byte(lower ? 2 : 0, row, x);
  if (x < 256) return page_byte(lower ? 3 : 1, row, x - 128);
  return page_byte(4, row, (x - 256) + (lower ? 64 : 0));
}

TEST(Background, EveryPixelComesFromItsPageAndRowsPast119AreNotShown) {
  const Bytes input = celb::background_file(numbered_background());
  ASSERT_EQ(input.size(), 82464u);
  const test::Conversion c = test::convert_in_process(kFirstBackground, input);
  ASSERT_TRUE(c.ok) << c.message;
  ASSERT_EQ(c.order, std::vector<std::string>{"z_back01.bmp"});
  const Bytes& file = c.files.at("z_back01.bmp");
  ASSERT_EQ(file.size(), 77878u);

  // The two fixed points in raw file bytes: input byte 544 is the first
  // pixel of the top row, stored at 77558; page 4 byte 64 is pixel (256, 120).
  EXPECT_EQ(file[77558], input[544]);
  EXPECT_EQ(file[77558 - 120 * 320 + 256], input[66080 + 64]);
  EXPECT_EQ(file[1397], input[66080 + 119 * 128 + 127]);  // pixel (319, 239)

  const test::Bmp bmp = test::parse_bmp(file);
  ASSERT_EQ(bmp.width, 320);
  ASSERT_EQ(bmp.height, 240);
  int wrong = 0;
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x)
      if (bmp.at(x, y) != expected_pixel(x, y) && ++wrong <= 5) ADD_FAILURE() << "pixel " << x << "," << y;
  EXPECT_EQ(wrong, 0);

  // Rows 120 to 127 of the pages appear nowhere: changing them changes nothing.
  celb::BackgroundFile hidden = numbered_background();
  for (auto& page : hidden.pages)
    for (std::size_t i = 120 * 128; i < 16384; ++i) page[i] = 0xEE;
  const test::Conversion h = test::convert_in_process(kFirstBackground, celb::background_file(hidden));
  ASSERT_TRUE(h.ok) << h.message;
  EXPECT_EQ(h.files.at("z_back01.bmp"), file);
}

TEST(Background, GapAndTrailingBytesChangeNothing) {
  const Bytes plain = celb::background_file(numbered_background());
  celb::BackgroundFile noisy = numbered_background();
  noisy.gap_fill = 0xA5;
  noisy.trailer = Bytes(1000, 0x5A);
  const Bytes input = celb::background_file(noisy);
  ASSERT_EQ(input.size(), 82464u + 1000u);
  const test::Conversion a = test::convert_in_process(kFirstBackground, plain);
  const test::Conversion b = test::convert_in_process(kFirstBackground, input);
  ASSERT_TRUE(a.ok) << a.message;
  ASSERT_TRUE(b.ok) << b.message;
  EXPECT_EQ(a.files.at("z_back01.bmp"), b.files.at("z_back01.bmp"));
}

TEST(Background, PaletteWordsAreReadLittleEndian) {
  celb::BackgroundFile f = numbered_background();
  f.palette[1] = 0x001F;   // bytes 1F 00 at offsets 2 and 3: pure red
  f.palette[2] = 0x7C00;   // pure blue
  f.palette[3] = 0x83E0;   // green, with the unused top bit set
  const Bytes input = celb::background_file(f);
  ASSERT_EQ(input[2], 0x1F);
  ASSERT_EQ(input[3], 0x00);
  const test::Conversion c = test::convert_in_process(kFirstBackground + 3, input);
  ASSERT_TRUE(c.ok) << c.message;
  const test::Bmp bmp = test::parse_bmp(c.files.at("z_back04.bmp"));
  const Bytes colour1(bmp.colours.begin() + 4, bmp.colours.begin() + 8);
  const Bytes colour2(bmp.colours.begin() + 8, bmp.colours.begin() + 12);
  const Bytes colour3(bmp.colours.begin() + 12, bmp.colours.begin() + 16);
  EXPECT_EQ(colour1, (Bytes{0, 0, 248, 0}));
  EXPECT_EQ(colour2, (Bytes{248, 0, 0, 0}));
  EXPECT_EQ(colour3, (Bytes{0, 248, 0, 0}));
}

TEST(Background, ShortFileStopsBeforeAnyPicture) {
  const Bytes full = celb::background_file(numbered_background());
  // Cut inside the palette, inside the gap, at the start of page 0 and one
  // byte before the end of page 4.
  for (std::size_t size : {std::size_t{0}, std::size_t{300}, std::size_t{530}, std::size_t{544},
                           std::size_t{82463}}) {
    const Bytes input(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(size));
    const test::Run run = test::run_celdump({"Z_BACK01"}, {{"Z_BACK01.CVT", input}});
    EXPECT_EQ(run.out, "Z_BACK01.CVT:unexpected end of file![Z_BACK01.CVT]\n") << size;
    EXPECT_EQ(run.code, 1) << size;
    EXPECT_TRUE(run.written.empty()) << size;
    EXPECT_EQ(run.err, "");
  }
}

TEST(Background, LowerCaseArgumentNamesThePictureAfterTheKind) {
  const Bytes input = celb::background_file(numbered_background());
  const test::Run run = test::run_celdump({"z_back07"}, {{"Z_BACK07.CVT", input}});
  EXPECT_EQ(run.out, "Z_BACK07.CVT:\n");
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.err, "");
  ASSERT_EQ(run.written.size(), 1u);
  ASSERT_TRUE(run.written.count("z_back07.bmp"));
  // The same picture as the in-process conversion of kind 46.
  const test::Conversion c = test::convert_in_process(cel::find_kind("Z_BACK07"), input);
  ASSERT_TRUE(c.ok) << c.message;
  EXPECT_EQ(run.written.at("z_back07.bmp"), c.files.at("z_back07.bmp"));
}

}  // namespace
