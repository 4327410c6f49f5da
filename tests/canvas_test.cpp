// The output canvas: a picture cut into bands that go to the file and come
// back must give the same bytes as one held whole; short writes are errors.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstring>
#include <random>

#include "picture/bmp.hpp"
#include "picture/fault.hpp"
#include "support/harness.hpp"

namespace {

using test::Bytes;

// Draws the same scattered spans (rows in random order, revisited) on a
// w x h canvas held within `window` bytes.
Bytes scribble(int w, int h, std::size_t window, std::size_t* bands = nullptr) {
  test::TempDir dir;
  cel::State st;
  st.canvas.set_folder(dir.path());
  st.canvas.set_window(window);
  for (int i = 0; i < 256; ++i) st.palette[i] = static_cast<std::uint16_t>(i * 129);
  std::strcpy(st.out_name, "s.bmp");
  st.canvas_w = static_cast<std::int16_t>(w);
  st.canvas_h = static_cast<std::int16_t>(h);
  cel::create_picture(st);
  cel::begin_bmp(st);
  std::mt19937 rng(42);
  for (int i = 0; i < 3000; ++i) {
    const int y = static_cast<int>(rng() % static_cast<unsigned>(h));
    const int x = static_cast<int>(rng() % static_cast<unsigned>(w));
    const int n = std::min(w - x, static_cast<int>(rng() % 40));
    std::memset(st.canvas.row(y) + x, static_cast<int>(rng() % 255 + 1), static_cast<std::size_t>(n));
  }
  if (bands) *bands = st.canvas.bands();
  cel::close_picture(st);
  return test::read_file(dir.file("s.bmp"));
}

TEST(Canvas, BandsGiveTheSameFileAsOneBuffer) {
  std::size_t bands_small = 0, bands_big = 0;
  const Bytes whole = scribble(320, 256, 8u << 20, &bands_big);
  const Bytes tiny = scribble(320, 256, 320, &bands_small);    // one row per band
  const Bytes some = scribble(320, 256, 10000, &bands_small);  // a few rows per band
  EXPECT_EQ(bands_big, 1u);
  EXPECT_GT(bands_small, 4u);
  ASSERT_EQ(whole.size(), 320u * 256 + 1078);
  EXPECT_EQ(whole, tiny);
  EXPECT_EQ(whole, some);
}

TEST(Canvas, UntouchedBandsComeOutBlank) {
  // Only the top rows are drawn; every band below must still be written as zeros.
  test::TempDir dir;
  cel::State st;
  st.canvas.set_folder(dir.path());
  st.canvas.set_window(64 * 4);
  std::strcpy(st.out_name, "b.bmp");
  st.canvas_w = 64;
  st.canvas_h = 100;
  cel::create_picture(st);
  cel::begin_bmp(st);
  st.canvas.row(0)[3] = 5;
  cel::close_picture(st);
  const Bytes f = test::read_file(dir.file("b.bmp"));
  ASSERT_EQ(f.size(), 64u * 100 + 1078);
  const test::Bmp b = test::parse_bmp(f);
  EXPECT_EQ(b.at(3, 0), 5);
  std::size_t non_zero = 0;
  for (auto v : b.pixels) non_zero += v != 0;
  EXPECT_EQ(non_zero, 1u);
}

TEST(Canvas, ShortWriteIsAWriteError) {
  for (std::size_t window : {std::size_t{8} << 20, std::size_t{1000}}) {
    cel::State st;
    st.canvas.set_folder("/dev");
    st.canvas.set_window(window);
    std::strcpy(st.out_name, "full");
    st.canvas_w = 96;
    st.canvas_h = 64;
    cel::create_picture(st);
    cel::begin_bmp(st);
    try {
      // With a small window the first band to leave memory meets the full device.
      for (int y = 0; y < 64; ++y) st.canvas.row(y)[0] = 1;
      cel::close_picture(st);
      ADD_FAILURE() << "no error for a full device";
    } catch (const cel::Fault& f) {
      EXPECT_EQ(f.kind(), cel::FaultKind::Write);
    }
  }
}

}  // namespace
