// The pixel kernels of every instruction-set level this processor runs (the
// blitter's own tests go through the widest one only): each storage form at
// every run length up to past two of the widest steps, from even and odd
// first pixels, rows walked up and down, against a pixel-by-pixel model;
// nothing written outside the run, and the clear at every length. Source
// rows lie at the very ends of their allocations, so that a sanitizer build
// sees a kernel that reads outside its pixels.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "picture/pixel_kernels.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

enum class Form { Plain8, Mirrored8, Plain4, Mirrored4 };

std::uint8_t model_pixel(Form form, const std::uint8_t* row, int row_bytes, int k) {
  switch (form) {
    case Form::Plain8: return row[k];
    case Form::Mirrored8: return row[row_bytes - 1 - k];
    case Form::Plain4: return (k & 1) ? row[k / 2] >> 4 : row[k / 2] & 15;
    case Form::Mirrored4: {
      const std::uint8_t b = row[row_bytes - 1 - k / 2];
      return (k & 1) ? b & 15 : b >> 4;
    }
  }
  return 0;
}

std::vector<const cel::PixelKernels*> levels() {
  std::size_t n = 0;
  const cel::PixelKernels* const* all = cel::runnable_pixel_kernels(n);
  return {all, all + n};
}

TEST(PixelKernels, TheChosenSetIsTheWidestRunnable) {
  const std::vector<const cel::PixelKernels*> all = levels();
  ASSERT_FALSE(all.empty());
  EXPECT_STREQ(all.front()->name, "portable");
  EXPECT_EQ(&cel::pixel_kernels(), all.back());
}

TEST(PixelKernels, EveryFormAndRunMatchesThePixelRule) {
  std::uint32_t seed = 99;
  auto next = [&] { return seed = seed * 1103515245u + 12345u, static_cast<std::uint8_t>(seed >> 16); };
  constexpr int kRows = 2;
  constexpr int kCanvasW = 300;
  constexpr int kMargin = 70;  // canvas bytes on either side of a run
  for (const cel::PixelKernels* kernels : levels()) {
    for (const Form form : {Form::Plain8, Form::Mirrored8, Form::Plain4, Form::Mirrored4}) {
      const bool four_bit = form == Form::Plain4 || form == Form::Mirrored4;
      const bool mirrored = form == Form::Mirrored8 || form == Form::Mirrored4;
      const cel::LayRows lay = form == Form::Plain8      ? kernels->plain8
                               : form == Form::Mirrored8 ? kernels->mirrored8
                               : form == Form::Plain4    ? kernels->plain4
                                                         : kernels->mirrored4;
      for (int pixels = 1; pixels <= 140; ++pixels) {
        // A row of exactly the bytes its pixels take, the rows back to back.
        const int row_bytes = four_bit ? (pixels + 1) / 2 : pixels;
        const int all = four_bit ? 2 * row_bytes : row_bytes;
        Bytes source(static_cast<std::size_t>(kRows * row_bytes));
        for (std::uint8_t& b : source) b = next() % 4 == 0 ? 0 : next();
        if (four_bit) {
          for (std::uint8_t& b : source) b = static_cast<std::uint8_t>(b & (next() % 3 == 0 ? 0xF0 : 0xFF));
        }
        for (const int k0 : {0, 1, 2, 3, 7, 16, 33}) {
          if (k0 >= all) continue;
          for (const int k1 : {all, all - 1, k0 + 1}) {
            if (k1 <= k0 || k1 > all) continue;
            for (const bool down : {true, false}) {
              SCOPED_TRACE(std::string(kernels->name) + " form " + std::to_string(static_cast<int>(form)) + " row of " +
                           std::to_string(pixels) + " pixels " + std::to_string(k0) + ".." + std::to_string(k1) +
                           (down ? " rows down" : " rows up"));
              Bytes canvas(static_cast<std::size_t>(kRows * kCanvasW));
              for (std::uint8_t& b : canvas) b = static_cast<std::uint8_t>(1 + next() % 255);
              Bytes want = canvas;
              // Canvas rows kCanvasW apart, walked downwards or upwards.
              std::uint8_t* const first_dst = canvas.data() + (down ? 0 : kCanvasW) + kMargin;
              const std::ptrdiff_t dst_step = down ? kCanvasW : -kCanvasW;
              for (int r = 0; r < kRows; ++r) {
                const std::uint8_t* row = source.data() + r * row_bytes;
                std::uint8_t* w = want.data() + (first_dst - canvas.data()) + r * dst_step;
                for (int k = k0; k < k1; ++k) {
                  const std::uint8_t v = model_pixel(form, row, row_bytes, k);
                  if (v != 0) w[k - k0] = static_cast<std::uint8_t>(v + 0x30);
                }
              }
              const std::uint8_t* src = source.data() + (mirrored ? row_bytes - 1 : 0);
              lay(first_dst, dst_step, src, row_bytes, kRows, k0, k1, 0x30);
              ASSERT_EQ(canvas, want);
            }
          }
        }
      }
    }
  }
}

TEST(PixelKernels, ClearSetsExactlyItsBytes) {
  for (const cel::PixelKernels* kernels : levels()) {
    for (std::size_t n = 0; n <= 600; n += (n < 300 ? 1 : 37)) {
      SCOPED_TRACE(std::string(kernels->name) + " " + std::to_string(n) + " bytes");
      Bytes b(n + 80, 0xAB);
      kernels->clear(b.data() + 40, n);
      for (std::size_t i = 0; i < b.size(); ++i) {
        ASSERT_EQ(b[i], i >= 40 && i < 40 + n ? 0 : 0xAB) << "byte " << i;
      }
    }
  }
}

}  // namespace
