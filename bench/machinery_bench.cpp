// Throughput of the cell decoder (bytes of decoded output per second) and of
// the part blitter (pixels drawn per second), on inputs made with the
// builder's encoder.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <stdexcept>
#include <vector>

#include "builder/layouts.hpp"
#include "picture/blit.hpp"
#include "picture/bmp.hpp"
#include "picture/cells.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kPages = 6;

// Six pages of texture-like content: per 128-pixel row, stretches of flat
// colour, horizontal and vertical gradients, dithered areas and noise, with
// the sprite-sheet habit of rows that repeat the row above.
Bytes mixed_pages(std::uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(kPages * cel::kPageBytes);
  for (std::size_t row = 0; row < kPages * 128; ++row) {
    std::uint8_t* line = b.data() + row * 128;
    if (row % 128 != 0 && rng() % 4 == 0) {
      std::memcpy(line, line - 128, 128);  // same as the row above
      continue;
    }
    for (int x = 0; x < 128;) {
      const int len = std::min(128 - x, 4 + static_cast<int>(rng() % 40));
      const int kind = static_cast<int>(rng() % 5);
      const int base = static_cast<int>(rng() % 256);
      for (int k = 0; k < len; ++k, ++x) {
        int v = 0;
        switch (kind) {
          case 0: v = base; break;                                   // flat
          case 1: v = base + k / 3; break;                           // horizontal gradient
          case 2: v = base + static_cast<int>(row % 128) / 4; break;  // vertical gradient
          case 3: v = base + ((x ^ static_cast<int>(row)) & 1) * 3; break;  // dither
          default: v = static_cast<int>(rng() % 256); break;         // noise
        }
        line[x] = static_cast<std::uint8_t>(v);
      }
    }
  }
  return b;
}

Bytes noise_pages(std::uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(kPages * cel::kPageBytes);
  for (auto& x : b) x = static_cast<std::uint8_t>(rng());
  return b;
}

Bytes flat_pages() {
  Bytes b(kPages * cel::kPageBytes);
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>((i / 128) / 16 + ((i % 128) / 32) * 8);
  return b;
}

// Decodes one block of six pages again and again.
void BM_DecodeCells(benchmark::State& state) {
  const Bytes data = state.range(0) == 0 ? mixed_pages(1) : state.range(0) == 1 ? noise_pages(2) : flat_pages();
  const Bytes block = celb::encode_cells(data);
  cel::State st;
  st.in_path = "BENCH.CVT";
  if (!st.allocate_pages()) throw std::runtime_error("no page table");
  st.in_fp.open_memory(block);
  for (auto _ : state) {
    st.in_fp.seek_set(0);
    st.next_page = 0;
    cel::decode_cells(st);
    benchmark::DoNotOptimize(st.page[kPages - 1][cel::kPageBytes - 1]);
  }
  if (std::memcmp(st.page[0], data.data(), cel::kPageBytes) != 0) state.SkipWithError("decoded pages differ");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(data.size()));
  state.counters["ratio"] = static_cast<double>(block.size()) / static_cast<double>(data.size());
  state.SetLabel(state.range(0) == 0 ? "mixed" : state.range(0) == 1 ? "noise" : "flat");
}
BENCHMARK(BM_DecodeCells)->Arg(0)->Arg(1)->Arg(2);

// Draws a full 256 x 240 frame: a grid of 32 x 30 parts from 4-bit
// (range 0) or 8-bit (range 1) pages, with flips and sub-palettes mixed in,
// a few parts hanging over the left and top edges.
void BM_DrawFrame(benchmark::State& state) {
  const bool four_bit = state.range(0) == 0;
  cel::State st;
  st.in_path = "BENCH.CVT";
  if (!st.allocate_pages()) throw std::runtime_error("no page table");
  std::mt19937 rng(3);
  for (int p = 0; p < cel::kTexturePages; ++p) {
    for (std::size_t i = 0; i < cel::kPageBytes; ++i) st.page[p][i] = static_cast<std::uint8_t>(rng() % 7 == 0 ? 0 : rng());
  }
  struct Part {
    std::int16_t x, y, w, h, page;
    std::uint16_t src, attr;
  };
  std::vector<Part> parts;
  std::int64_t pixels = 0;
  for (int gy = 0; gy < 8; ++gy) {
    for (int gx = 0; gx < 8; ++gx) {
      const int cell = static_cast<int>(rng() % 12) * 16 + static_cast<int>(rng() % 12);
      Part p{static_cast<std::int16_t>(gx * 32 - (gx == 0 ? 4 : 0)), static_cast<std::int16_t>(gy * 30 - (gy == 0 ? 3 : 0)),
             32, 30, static_cast<std::int16_t>(rng() % (four_bit ? 12 : 6)), cel::source_offset(static_cast<std::uint8_t>(cell)),
             static_cast<std::uint16_t>((rng() % 16) | ((rng() % 4) << 8))};
      parts.push_back(p);
      pixels += p.w * p.h;
    }
  }
  st.out_fp.set_discard(true);
  std::strcpy(st.out_name, "bench000.bmp");
  st.canvas_w = 256;
  st.canvas_h = 240;
  cel::create_picture(st);
  cel::begin_bmp(st);
  st.packed4 = four_bit ? 1 : 0;
  for (auto _ : state) {
    for (const Part& p : parts) {
      cel::draw_part(st, st.out_fp, cel::Part{p.x, p.y, p.w, p.h, p.page, p.src, p.attr});
    }
    benchmark::ClobberMemory();
  }
  cel::close_picture(st);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * pixels);
  state.SetLabel(four_bit ? "4-bit" : "8-bit");
}
BENCHMARK(BM_DrawFrame)->Arg(0)->Arg(1);

}  // namespace
