// Byte order, the bitmap header and colour table, canvas coordinates, and
// the picture-number digits.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <set>

#include "picture/bmp.hpp"
#include "picture/byte_order.hpp"
#include "picture/fault.hpp"
#include "picture/naming.hpp"
#include "platform/files.hpp"
#include "support/harness.hpp"

namespace {

using test::Bytes;

// Makes a picture through the real create, begin and close calls and returns the file's bytes. The
// pixels are set directly in the output rows, without the part blitter. The folder is declared
// first, so it is removed last, after the State.
Bytes blank_picture(int w, int h, const std::uint16_t* palette = nullptr,
                    const std::vector<std::tuple<int, int, std::uint8_t>>& pixels = {}) {
  test::TempDir dir;
  cel::State st;
  st.out_fp.set_folder(dir.path());
  // Copies as many bytes as st.palette holds, so the caller must pass a full palette even when
  // testing a few colours.
  if (palette) std::memcpy(st.palette, palette, sizeof st.palette);
  std::strcpy(st.out_name, "t.bmp");
  st.canvas_w = static_cast<std::int16_t>(w);
  st.canvas_h = static_cast<std::int16_t>(h);
  cel::create_picture(st);
  cel::begin_bmp(st);
  for (auto [x, y, v] : pixels) st.out_fp.row(y)[x] = v;
  cel::close_picture(st);
  return test::read_file(dir.file("t.bmp"));
}

TEST(Bitmap, HeaderOf64x48) {
  const Bytes f = blank_picture(64, 48);
  ASSERT_EQ(f.size(), 4150u);
  // Little-endian fields: file size 0x1036 = 4150, pixel data at 0x436 = 1078, a 40-byte info
  // header, 64 by 48, one plane, 8 bits per pixel, and 0x100 = 256 colours at offset 46.
  const Bytes head = {0x42, 0x4D, 0x36, 0x10, 0, 0, 0, 0, 0, 0, 0x36, 0x04, 0, 0, 0x28, 0, 0, 0,
                      0x40, 0,    0,    0,    0x30, 0, 0, 0, 1, 0, 8, 0, 0, 0, 0, 0, 0, 0,
                      0,    0,    0,    0,    0,    0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(Bytes(f.begin(), f.begin() + 54), head);
  for (std::size_t i = 1078; i < f.size(); ++i) ASSERT_EQ(f[i], 0) << i;
}

TEST(Bitmap, FileSizes) {
  const Bytes a = blank_picture(320, 240);
  EXPECT_EQ(a.size(), 77878u);
  // 77878 is 0x13036, so this size needs the third byte of the field.
  EXPECT_EQ(Bytes(a.begin() + 2, a.begin() + 6), (Bytes{0x36, 0x30, 0x01, 0x00}));
  EXPECT_EQ(blank_picture(352, 256).size(), 91190u);
  // A canvas without pixels still gets its header and full colour table.
  EXPECT_EQ(blank_picture(0, 0).size(), 1078u);
}

TEST(Bitmap, ColourTable) {
  const std::pair<std::uint16_t, std::array<std::uint8_t, 4>> cases[] = {
      {0x0000, {0, 0, 0, 0}},     {0x7FFF, {248, 248, 248, 0}}, {0x001F, {0, 0, 248, 0}},
      {0x03E0, {0, 248, 0, 0}},   {0x7C00, {248, 0, 0, 0}},     {0x8000, {0, 0, 0, 0}},
      {0xFFFF, {248, 248, 248, 0}}, {0x4210, {128, 128, 128, 0}},
  };
  std::uint16_t palette[256] = {};
  // Spreads the cases 31 entries apart, the last at 217, so that an error in the entry's position
  // shows as well as one in its value.
  for (std::size_t i = 0; i < std::size(cases); ++i) palette[i * 31] = cases[i].first;
  const Bytes f = blank_picture(8, 1, palette);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::size_t at = 54 + 4 * (i * 31);
    // The low five bits of the word are red, then green, then blue, while the file stores blue
    // first. Each is multiplied by 8: 31 becomes 248, and the 16s of 0x4210 become 128. The top
    // bit is ignored.
    EXPECT_EQ(Bytes(f.begin() + at, f.begin() + at + 4), Bytes(cases[i].second.begin(), cases[i].second.end()))
        << std::hex << cases[i].first;
  }
}

TEST(Bitmap, CanvasRowsAreStoredBottomUp) {
  const Bytes f = blank_picture(64, 48, nullptr, {{0, 0, 7}, {63, 47, 9}, {5, 10, 3}});
  // Top left pixel: 1078 + 47 * 64 = 4086.
  EXPECT_EQ(f[4086], 7);
  // Bottom right pixel, in the first stored row: 1078 + 63 = 1141.
  EXPECT_EQ(f[1141], 9);
  EXPECT_EQ(f[1078 + (48 - 1 - 10) * 64 + 5], 3);
}

// A byte missing at the end of input counts as -1 in its place. An empty word is -1 - 256, kept to
// 16 bits as 0xFEFF; a long with just 0x12 is 18 - 256 - 65536 = -65774. A long takes its value
// from three bytes, and the fourth has no influence.
TEST(ByteOrder, WordsAndLongsOnCompleteAndCutInput) {
  struct Case {
    Bytes input;
    bool is_long;
    std::int64_t expect;
  } cases[] = {
      {{0x34, 0x12}, false, 0x1234},
      {{0xFF, 0xFF}, false, 0xFFFF},
      {{0x34}, false, 0x34 + 0xFF00},
      {{}, false, 0xFEFF},
      {{0x78, 0x56, 0x34, 0x12}, true, 0x345678},
      {{0x00, 0x00, 0x00, 0x01}, true, 0},
      {{0x12}, true, -65774},
      {{0x12, 0x34}, true, 0x3412 - 65536},
      {{}, true, -65793},
  };
  for (const Case& c : cases) {
    cel::State st;
    st.in_fp.open_memory(c.input);
    // A 64-bit result holds both the unsigned words and the negative longs without change.
    const std::int64_t got = c.is_long ? cel::get_long(st) : cel::get_word(st);
    EXPECT_EQ(got, c.expect) << "input of " << c.input.size() << " bytes";
  }
}

TEST(ByteOrder, PutWordAndLong) {
  std::uint8_t buf[6];
  std::uint8_t* p = buf;
  // Each call moves p past what it wrote, so the word lands at byte 4.
  cel::put_long(p, 1078);
  cel::put_word(p, 8);
  EXPECT_EQ(Bytes(buf, buf + 6), (Bytes{0x36, 0x04, 0, 0, 0x08, 0}));
}

TEST(PictureNumber, DigitsGoOnPastNineOrTakeFour) {
  // Past 999 celdump's names on POSIX systems go on in the first digit
  // (the extended form); four digits where names are restricted (Windows)
  // and in celkit's names everywhere. 5 after 1700 checks that the shorter
  // name ends where it should; 1700 and 4900 are the first pair that would
  // differ only by case ("A00", "a00").
  struct Case {
    int n;
    const char* extended;
    const char* four_digits;
  };
  // The extended first character is '0' plus the hundreds: 1000 gives code 58, a colon, 1700 gives
  // 65, 'A', and 7899 gives 126, '~', the last printable ASCII character.
  const Case cases[] = {{0, "000", "000"},     {9, "009", "009"},     {10, "010", "010"},    {99, "099", "099"},
                        {100, "100", "100"},   {999, "999", "999"},   {1000, ":00", "1000"}, {1199, ";99", "1199"},
                        {1200, "<00", "1200"}, {1599, "?99", "1599"}, {1700, "A00", "1700"}, {5, "005", "005"},
                        {4299, "Z99", "4299"}, {4900, "a00", "4900"}, {7899, "~99", "7899"}, {12, "012", "012"}};
  for (const cel::PictureNumbers numbers : {cel::PictureNumbers::Native, cel::PictureNumbers::FourDigits}) {
    cel::State st;
    st.numbers = numbers;
    cel::set_name_prefix(st, "plbar");
    // On systems with restricted names the Native setting takes four digits too.
    const bool four = numbers == cel::PictureNumbers::FourDigits || platform::names_are_restricted();
    for (const Case& c : cases) {
      // One State serves all the numbers, so each name is written over the one before it.
      cel::set_picture_number(st, c.n);
      const std::string name = st.out_name;
      EXPECT_EQ(name, std::string("plbar") + (four ? c.four_digits : c.extended) + ".bmp") << c.n;
      // The four-digit name's extended form is the other column's.
      EXPECT_EQ(cel::extended_name(std::string("plbar") + c.four_digits + ".bmp"),
                std::string("plbar") + c.extended + ".bmp")
          << c.n;
    }
    EXPECT_THROW(cel::set_picture_number(st, cel::kMaxPictureNumber + 1), cel::Fault);
  }
  // Names with no four-digit number are their own extended form.
  for (const char* name : {"z_back01.bmp", "plbar0999.bmp", "plbar7900.bmp", "plbar12a4.bmp", "plbar1000.png", "plbar1000"}) {
    // These miss on one point each: too few digits, a number below 1000 or above 7899, a letter
    // among the digits, another extension, or none.
    EXPECT_EQ(cel::extended_name(name), name);
  }
}

TEST(PictureNumber, FourDigitNamesAreLegalAndDistinctInAnyCase) {
  for (const cel::PictureNumbers numbers : {cel::PictureNumbers::Native, cel::PictureNumbers::FourDigits}) {
    // Native names are skipped where they use the extended form, since that brings in characters
    // such as ':' and pairs such as "A00" and "a00".
    if (numbers == cel::PictureNumbers::Native && !platform::names_are_restricted()) continue;
    cel::State st;
    st.numbers = numbers;
    cel::set_name_prefix(st, "plbar");
    std::set<std::string> seen;
    for (int n = 0; n <= cel::kMaxPictureNumber; ++n) {
      cel::set_picture_number(st, n);
      std::string name = st.out_name;
      EXPECT_EQ(name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789."), std::string::npos) << name;
      // The cast matters because tolower() is undefined for negative char values.
      for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      // insert() reports false for a name already seen, which is how a clash between two numbers
      // shows.
      EXPECT_TRUE(seen.insert(name).second) << name;
    }
  }
}

}  // namespace
