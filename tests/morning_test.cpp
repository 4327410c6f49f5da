// The morning-screen converter: the end of its frame list, parts drawn from
// the raw 4-bit pages with the whole attribute word, the palette after the
// descriptor block, and the stops on short or damaged files.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "builder/layouts.hpp"
#include "format/kinds.hpp"
#include "support/harness.hpp"

namespace {

using celb::Bytes;

constexpr int kMorning = cel::find_kind("D_MORNIN");
// The raw page bytes run from here to the end of a whole file: 9916 + 32768 = 42684 bytes.
constexpr std::size_t kPagesAt = 9916;
using test::kEofError;
using test::kFormatError;

// x and y count from canvas point (24, 24), so a part at (-24, -24) starts in the top left corner.
// w and h are whole words; the drawn size follows the low byte, as 0x0110 gives 16.
celb::Part part(int16_t x, int16_t y, uint8_t page, uint8_t cell, uint16_t w, uint16_t h, uint16_t attr = 0) {
  celb::Part p;
  p.x = x;
  p.y = y;
  p.page = page;
  p.cell = cell;
  p.w = w;
  p.h = h;
  p.attr = attr;
  return p;
}

celb::MorningFile morning(std::vector<celb::Frame> frames) {
  celb::MorningFile m;
  m.frames.frames = std::move(frames);
  return m;
}

// Sets pixel (x, y) of 4-bit logical page p in the 32768 raw page bytes.
void set_pixel(Bytes& pages, int p, int x, int y, uint8_t v) {
  // A page is 128 rows of 64 bytes, with the left pixel of each pair in the low nibble. v must not
  // exceed 15: at an even x it is not masked, and a larger value would spill into the right
  // neighbour.
  uint8_t& b = pages[static_cast<std::size_t>(8192 * p + 64 * y + x / 2)];
  b = (x % 2 == 0) ? static_cast<uint8_t>((b & 0xF0) | v) : static_cast<uint8_t>((b & 0x0F) | (v << 4));
}

// offset must already name the byte that holds the pixel; x only picks the half, low for even and
// high for odd.
uint8_t nibble(const Bytes& file, std::size_t offset, int x) {
  const uint8_t b = file[offset];
  return x % 2 == 0 ? (b & 15) : (b >> 4);
}

// Entry 16 points at the same frame again, so it gives a second picture. 0x8000 and 0xFFFF read as
// -32768 and -1 and end the list; taken as unsigned they would pass for large offsets.
TEST(MorningList, EndsBelow16TakenAsSigned) {
  struct Case {
    uint16_t entry;  // the second list entry
    std::size_t pictures;
  };
  // The list: the frame at 16, then the entry under test, then 0.
  const Case cases[] = {{15, 1}, {16, 2}, {0x8000, 1}, {0xFFFF, 1}, {0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    celb::MorningFile m = morning({celb::Frame{}});
    m.frames.frames_at = 16;
    m.frames.list_end = c.entry;
    m.frames.tail = {0, 0, 0, 0};
    const test::Conversion conv = test::convert_in_process(kMorning, celb::morning_file(m));
    ASSERT_TRUE(conv.ok) << conv.message;
    ASSERT_EQ(conv.order.size(), c.pictures);
    for (std::size_t i = 0; i < c.pictures; ++i) EXPECT_EQ(conv.order[i], "d_mor00" + std::to_string(i) + ".bmp");
  }
}

TEST(MorningFrame, BlankFrameIsA64x48PictureWithThePaletteAfterTheBlock) {
  celb::MorningFile m = morning({celb::Frame{}});
  m.palette[0] = 0x7C00;  // the first two colours share their bytes with the block's end
  m.palette[1] = 0x03E0;
  m.palette[255] = 0x4210;
  const test::Run run = test::run_celdump({"d_mornin"}, {{"D_MORNIN.CVT", celb::morning_file(m)}});
  EXPECT_EQ(run.out, "D_MORNIN.CVT:\n");
  EXPECT_EQ(run.err, "");
  ASSERT_EQ(run.code, 0);
  ASSERT_EQ(run.written.size(), 1u);
  ASSERT_TRUE(run.written.count("d_mor000.bmp"));
  const Bytes& f = run.written.at("d_mor000.bmp");
  // 54 header bytes, 256 colours of 4 bytes and 64 * 48 pixels: 54 + 1024 + 3072 = 4150.
  ASSERT_EQ(f.size(), 4150u);
  const Bytes head = {0x42, 0x4D, 0x36, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x36, 0x04, 0x00, 0x00,
                      0x28, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0x30, 0x00, 0x00, 0x00, 0x01, 0x00,
                      0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                      0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  EXPECT_EQ(Bytes(f.begin(), f.begin() + 54), head);
  // Each 5-bit channel is multiplied by 8 and stored blue first: 0x7C00 has its top channel at 31,
  // which gives blue 248, and 0x03E0 gives green 248. In 0x4210 all three channels are 16, hence
  // 128.
  EXPECT_EQ(Bytes(f.begin() + 54, f.begin() + 62), (Bytes{248, 0, 0, 0, 0, 248, 0, 0}));
  EXPECT_EQ(Bytes(f.begin() + 54 + 4 * 255, f.begin() + 1078), (Bytes{128, 128, 128, 0}));
  EXPECT_EQ(Bytes(f.begin() + 1078, f.end()), Bytes(64 * 48, 0));
}

TEST(MorningFrame, AttributeWordMirrorsBothWaysWithItsSubPalette) {
  // Page 0: every pixel 1..15. Attribute bytes 0x02 0x03; width and height
  // bytes 0x10 0x01 and 0x04 0x01 draw 16 x 4.
  Bytes pages(32768);
  // No value is 0, so a drawn pixel can't be mistaken for background. Sixteen neighbours in a row
  // cover all fifteen values.
  auto v = [](int x, int y) { return static_cast<uint8_t>(1 + (x + 3 * y) % 15); };
  for (int y = 0; y < 128; ++y)
    for (int x = 0; x < 128; ++x) set_pixel(pages, 0, x, y, v(x, y));
  celb::MorningFile m = morning({celb::Frame{{part(0, 0, 0, 0, 0x0110, 0x0104, 0x0302)}, 0}});
  m.pages = pages;
  const test::Conversion conv = test::convert_in_process(kMorning, celb::morning_file(m));
  ASSERT_TRUE(conv.ok) << conv.message;
  const test::Bmp b = test::parse_bmp(conv.files.at("d_mor000.bmp"));
  ASSERT_EQ(b.width, 64);
  ASSERT_EQ(b.height, 48);
  std::vector<bool> seen(256, false);
  for (int i = 0; i < 4; ++i) {
    for (int k = 0; k < 16; ++k) {
      const uint8_t got = b.at(24 + k, 24 + i);
      // Mirrored both ways, the first canvas pixel comes from source (15, 3): 1 + (15 + 9) % 15 =
      // 10, and sub-palette 2 adds 2 * 16, giving 42.
      EXPECT_EQ(got, v(15 - k, 3 - i) + 32) << "canvas " << 24 + k << "," << 24 + i;
      seen[got] = true;
    }
  }
  // Values 1 to 15 plus 32 must all turn up, so the match above covers every nonzero colour of the
  // sub-palette.
  for (int c = 33; c <= 47; ++c) EXPECT_TRUE(seen[static_cast<std::size_t>(c)]) << c;
  // Nothing outside the 16 x 4 rectangle.
  for (int y = 0; y < 48; ++y) {
    for (int x = 0; x < 64; ++x) {
      if (x < 24 || x >= 40 || y < 24 || y >= 28) {
        EXPECT_EQ(b.at(x, y), 0) << x << "," << y;
      }
    }
  }
}

TEST(MorningFrame, Pages2And3ComeFromTheSecondRawPage) {
  Bytes pages(32768);
  uint32_t seed = 12345;
  // The fixed seed repeats the same noise on each run. Bits 16 to 23 are taken because the low
  // bits of such a generator repeat after short periods.
  for (auto& b : pages) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<uint8_t>(seed >> 16);
  }
  // Per page: the top 40 rows at canvas (0, 0) and the page's last 8 rows
  // (from source cell row 15, column 8: up to the page's last byte) below them.
  auto frame_of = [](uint8_t page) {
    return celb::Frame{{part(-24, -24, page, 0x00, 64, 40), part(-24, 16, page, 0xF8, 64, 8)}, 0};
  };
  celb::MorningFile m = morning({frame_of(2), frame_of(3)});
  m.pages = pages;
  const Bytes file = celb::morning_file(m);
  ASSERT_EQ(file.size(), 42684u);
  const test::Conversion conv = test::convert_in_process(kMorning, file);
  ASSERT_TRUE(conv.ok) << conv.message;
  ASSERT_EQ(conv.order.size(), 2u);
  // Pages 2 and 3 start at 9916 + 2 * 8192 and 9916 + 3 * 8192. Page 3 ends with the file's last
  // byte.
  const std::size_t bases[] = {26300, 34492};
  for (int n = 0; n < 2; ++n) {
    SCOPED_TRACE("page " + std::to_string(n + 2));
    const test::Bmp b = test::parse_bmp(conv.files.at("d_mor00" + std::to_string(n) + ".bmp"));
    for (int y = 0; y < 48; ++y) {
      for (int x = 0; x < 64; ++x) {
        // Canvas rows 40 to 47 map to source rows 120 to 127 and columns 64 to 127, which is cell
        // 0xF8: row 15 * 8, column 8 * 8.
        const int sx = y < 40 ? x : 64 + x;
        const int sy = y < 40 ? y : 120 + (y - 40);
        const std::size_t at = bases[n] + 64 * static_cast<std::size_t>(sy) + static_cast<std::size_t>(sx / 2);
        // With attribute 0 the nibble is the colour itself. A 0 matches whether it was drawn or
        // left as background.
        ASSERT_EQ(b.at(x, y), nibble(file, at, sx)) << "canvas " << x << "," << y;
      }
    }
  }
}

TEST(MorningDamage, ShortFileEndsBeforeAnyPicture) {
  const Bytes whole = celb::morning_file(morning({celb::Frame{}}));
  // One byte short, only the first two pages, no page bytes, and a cut inside the descriptor
  // block. The frame is blank, yet a missing page byte must still stop the conversion.
  for (std::size_t size : {std::size_t{42683}, kPagesAt + 16384, kPagesAt, std::size_t{20}}) {
    SCOPED_TRACE(size);
    const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size));
    const test::Conversion conv = test::convert_in_process(kMorning, cut);
    EXPECT_TRUE(test::refused_before_any_picture(conv, kEofError));
  }
  const test::Run run = test::run_celdump(
      {"D_MORNIN"}, {{"D_MORNIN.CVT", Bytes(whole.begin(), whole.begin() + 42683)}});
  // The message goes to standard output, on the same line as the file name already printed there.
  EXPECT_EQ(run.out, "D_MORNIN.CVT:unexpected end of file![D_MORNIN.CVT]\n");
  EXPECT_EQ(run.code, 1);
  EXPECT_TRUE(run.written.empty());
}

TEST(MorningDamage, OffsetsOutsideTheBlockAreFormatErrors) {
  // One frame of one part: list at 16 (two entries), the record at 24.
  struct Case {
    const char* name;
    std::size_t at;
    uint16_t word;
  };
  // 0x4000 and 0x7000 lie past the block but within the 42684-byte file, so a check against the
  // file size alone would let them through. Both are positive as signed words, so 0x7000 can't
  // pass for the end of the list.
  const Case cases[] = {
      {"list offset past the block", 12, 0x4000},
      {"frame offset past the block", 16, 0x7000},
      {"part records past the block", 24, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes file = celb::morning_file(morning({celb::Frame{{part(0, 0, 0, 0, 8, 8)}, 0}}));
    // Only this one word differs from a valid file of full length, so the error can't come from a
    // short read of the file itself.
    celb::at(file, c.at).put16(c.word);
    const test::Conversion conv = test::convert_in_process(kMorning, file);
    EXPECT_TRUE(test::refused_before_any_picture(conv, kFormatError));
  }
}

}  // namespace
