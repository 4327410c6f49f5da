// The large data set: for each of the 66 kind names, a data file holding as
// much as its layout has room for, made with the input builder.
//
//   make_large [--scale small|medium|large] [--full NAME] [--seed N] FOLDER
//
// "large" fills each layout: the portrait frame-set chain up to the palette,
// every descriptor block up to its 16-bit size (up to 32 KiB where a frame
// list ends at the first offset that is negative), the command menu's cell-block
// stretch, the sub-palette areas, and the cell blocks up to the pages a
// converter may fill. "medium" and "small" keep the same kind of content
// with a half and a quarter of the frames and of the pages they are cut
// from, so that the time per output MB of the three sets can be compared.
// --full NAME makes that one file as the large set has it whatever the
// scale: with the small scale and D_INOLE, one input then holds about a
// sixth of the set's output (a set where one input dominates).
// Pictures that every file has whatever its frames (backgrounds, page-column
// pictures, screens) are in all three.
//
// The content is of the kind such files hold: sprite sheets of shaded shapes
// on a transparent ground with a little dither (so that cell blocks mix
// copies and literals), frames of 1 to 24 parts placed inside their canvas,
// mirrored now and then, full-screen scenes for the page pictures. Everything
// follows from the seed: the same seed and scale give the same bytes.
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "builder/images.hpp"
#include "builder/layouts.hpp"
#include "format/kinds.hpp"

namespace {

using celb::Bytes;
using celb::Image;
using celb::column_pages;
using celb::page8;
using celb::screen_pages;
using celb::CellBlock;
using celb::Frame;
using celb::Palette;
using celb::Part;

// ---- deterministic randomness ---------------------------------------------

class Rng {
 public:
  explicit Rng(std::uint64_t seed) : s_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // lo..hi inclusive.
  int in(int lo, int hi) { return lo + static_cast<int>(next() % static_cast<std::uint64_t>(hi - lo + 1)); }
  bool chance(int percent) { return in(0, 99) < percent; }
  template <typename T, std::size_t N>
  T pick(const T (&choices)[N]) {
    return choices[static_cast<std::size_t>(in(0, static_cast<int>(N) - 1))];
  }

 private:
  std::uint64_t s_;
};

// ---- colours ---------------------------------------------------------------

std::uint16_t rgb5(int r, int g, int b) {
  return static_cast<std::uint16_t>(std::clamp(r, 0, 31) | (std::clamp(g, 0, 31) << 5) | (std::clamp(b, 0, 31) << 10));
}

// 256 colours in 16 ramps of 16; every odd entry non-zero, so the palette
// also serves as a palette group list of 128 groups; entry 0 black and entry 1
// white, so its first group is a marker group of every kind.
Palette palette_of(Rng& rng) {
  Palette p{};
  for (int ramp = 0; ramp < 16; ++ramp) {
    const int r = rng.in(0, 31), g = rng.in(0, 31), b = rng.in(0, 31);
    for (int j = 0; j < 16; ++j) {
      const int k = 16 * ramp + j;
      p[static_cast<std::size_t>(k)] = rgb5(r * j / 15 + 1, g * j / 15, b * j / 15);
    }
  }
  p[0] = 0x0000;
  p[1] = 0x7FFF;
  return p;
}

// ---- pictures ----------------------------------------------------------------

// A sprite sheet of 128 x 128 pixels: a grid of shaded shapes (discs, boxes,
// rings, diamonds) on a transparent ground, values 1..top, with a light
// dither. top is 127 for 8-bit pages (no byte above 127) and 15 for 4-bit.
Image sprite_sheet(Rng& rng, int top) {
  Image img(128, 128);
  const int cell = rng.chance(50) ? 32 : 64;
  for (int cy = 0; cy < 128; cy += cell) {
    for (int cx = 0; cx < 128; cx += cell) {
      const int shape = rng.in(0, 3);
      const int r = cell / 2 - rng.in(1, cell / 8);
      const int mx = cx + cell / 2, my = cy + cell / 2;
      const int ramp = top > 15 ? rng.in(0, 7) * 16 : 0;  // an 8-bit sprite uses one 16-colour ramp
      for (int y = cy; y < cy + cell; ++y) {
        for (int x = cx; x < cx + cell; ++x) {
          const int dx = x - mx, dy = y - my;
          bool in = false;
          switch (shape) {
            case 0: in = dx * dx + dy * dy <= r * r; break;
            case 1: in = std::abs(dx) <= r && std::abs(dy) <= r * 3 / 4; break;
            case 2: in = dx * dx + dy * dy <= r * r && dx * dx + dy * dy >= (r / 2) * (r / 2); break;
            default: in = std::abs(dx) + std::abs(dy) <= r; break;
          }
          if (!in) continue;
          // Light from the top left, a dither step now and then.
          int shade = 15 - (dx + dy + 2 * r) * 12 / (4 * r + 1);
          if (rng.chance(12)) shade += rng.in(-1, 1);
          shade = std::clamp(shade, 1, 15);
          img.set(x, y, top > 15 ? std::min(top, ramp + shade) : shade);
        }
      }
    }
  }
  return img;
}

// A full-screen scene: sky gradient, a sun, hills, a row of houses with
// windows, a little dither; every value 0..255 may occur.
Image scene(Rng& rng, int w, int h) {
  Image img(w, h);
  const int sky = rng.in(0, 5) * 32;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) img.set(x, y, sky + std::min(31, y * 32 / h + (rng.chance(8) ? 1 : 0)));
  const int sx = rng.in(40, w - 40), sy = rng.in(20, h / 3), sr = rng.in(12, 30);
  for (int y = sy - sr; y <= sy + sr; ++y)
    for (int x = sx - sr; x <= sx + sr; ++x)
      if ((x - sx) * (x - sx) + (y - sy) * (y - sy) <= sr * sr) img.set(x, y, 224 + (y - sy + sr) * 15 / (2 * sr + 1));
  const double phase = rng.in(0, 628) / 100.0;
  const int ground = (sky + 96) % 192;
  for (int x = 0; x < w; ++x) {
    const int top = h * 3 / 5 + static_cast<int>(std::lround(std::sin(x / 23.0 + phase) * h / 14));
    for (int y = top; y < h; ++y) img.set(x, y, ground + std::min(31, (y - top) / 3 + (rng.chance(10) ? 1 : 0)));
  }
  for (int x = rng.in(0, 20); x < w - 24; x += rng.in(30, 60)) {
    const int bw = rng.in(16, 28), bh = rng.in(20, 60), base = h * 4 / 5 + rng.in(-6, 6);
    const int colour = 192 + rng.in(0, 1) * 16;
    for (int y = base - bh; y < base; ++y)
      for (int xx = x; xx < x + bw; ++xx) {
        const bool window = ((xx - x) % 6 >= 2) && ((y - base + bh) % 8 >= 3) && xx < x + bw - 2 && y < base - 3;
        img.set(xx, y, window ? 240 + rng.in(0, 3) : colour + (xx - x) * 12 / bw);
      }
  }
  return img;
}

// Two 4-bit logical pages in one buffer, which always holds a byte above 127
// (so that the decoder takes its pixels as 4-bit).
Bytes four_bit_page(const Image& even, const Image& odd) {
  Bytes out = celb::page4(even, odd);
  out[16383] = 0xF0;
  return out;
}

// `count` pages of sprite sheets, 8-bit or 4-bit, back to back.
Bytes sprite_pages(Rng& rng, int count, bool four_bit) {
  Bytes out;
  for (int i = 0; i < count; ++i) {
    const Bytes p = four_bit ? four_bit_page(sprite_sheet(rng, 15), sprite_sheet(rng, 15)) : page8(sprite_sheet(rng, 127), 0, 0);
    celb::put_bytes(out, p);
  }
  return out;
}

CellBlock cells(Bytes b) { return CellBlock{std::move(b), {}}; }

// Pages for frames: `full` in the large set, the same share as the frames in
// the smaller ones.
int pages_for(int full, double fill) { return std::max(1, static_cast<int>(std::lround(full * fill))); }

// ---- frames ------------------------------------------------------------------

// Where a frame's parts may go: the canvas area in frame coordinates, with
// part sizes up to max_side.
struct Stage {
  int left, top, right, bottom;  // parts lie within [left, right) x [top, bottom)
  int min_side, max_side;
  int pages;                      // logical pages the parts may name
  int sub_palettes;               // attribute sub-palettes 0..sub_palettes-1
  bool flips = true;
};

Part part_on(Rng& rng, const Stage& s) {
  static const int sides[] = {8, 16, 16, 24, 32, 32, 32, 48, 48, 64, 64, 96, 128};
  auto side = [&](int room) {
    int v = 0;
    for (int tries = 0; tries < 8; ++tries) {
      v = rng.pick(sides);
      if (v >= s.min_side && v <= s.max_side && v <= room) return v;
    }
    return std::max(8, std::min({s.max_side, room}) / 8 * 8);
  };
  Part p;
  p.w = static_cast<std::uint16_t>(side(s.right - s.left));
  p.h = static_cast<std::uint16_t>(side(s.bottom - s.top));
  p.x = static_cast<std::int16_t>(rng.in(s.left, std::max(s.left, s.right - p.w)));
  p.y = static_cast<std::int16_t>(rng.in(s.top, std::max(s.top, s.bottom - p.h)));
  p.page = static_cast<std::uint8_t>(rng.in(0, s.pages - 1));
  const int col = rng.in(0, (128 - p.w) / 8), row = rng.in(0, (128 - p.h) / 8);
  p.cell = static_cast<std::uint8_t>((row << 4) | col);
  const int sub = rng.in(0, s.sub_palettes - 1);
  const int flip = s.flips && rng.chance(25) ? rng.in(1, 3) : 0;
  p.attr = static_cast<std::uint16_t>(sub | (flip << 8));
  return p;
}

Frame frame_on(Rng& rng, const Stage& s, int parts) {
  Frame f;
  for (int i = 0; i < parts; ++i) f.parts.push_back(part_on(rng, s));
  return f;
}

// Bytes of a descriptor-block frame: its list entry, head and part records.
std::size_t listed_frame_bytes(int parts) { return 4 + 12 + 12 * static_cast<std::size_t>(parts); }

// Frames for a frame list of at most `room` bytes (list end entry included),
// `fill` of that room used: part counts from lo to hi.
std::vector<Frame> frames_for(Rng& rng, const Stage& s, std::size_t room, double fill, int lo, int hi) {
  std::vector<Frame> frames;
  const std::size_t budget = static_cast<std::size_t>(static_cast<double>(room) * fill);
  std::size_t used = 4;
  for (;;) {
    const int parts = rng.in(lo, hi);
    if (used + listed_frame_bytes(parts) > budget) break;
    used += listed_frame_bytes(parts);
    frames.push_back(frame_on(rng, s, parts));
  }
  if (frames.empty()) frames.push_back(frame_on(rng, s, lo));
  return frames;
}

// A descriptor block (leading bytes, S, list offset, list from 16) holds
// frames in up to 65535 - 16 bytes. Where a list ends at the first record
// offset that is negative as a 16-bit number (morning, option and ending
// files), frames must lie below 32768 to be seen.
constexpr std::size_t kDescRoom = 65535 - 16;
constexpr std::size_t kSignedDescRoom = 32768 - 16;

// ---- the families --------------------------------------------------------------

Bytes portrait(int kind, Rng& rng, double fill) {
  celb::PortraitFile f;
  f.palette_offset = cel::portrait_offsets[kind].portrait_palette_offset;
  f.cells_offset = cel::portrait_offsets[kind].portrait_cells_offset;
  f.palette = palette_of(rng);
  // The chain lies in front of the palette; the last header (56 bytes) ends it.
  const std::size_t budget = static_cast<std::size_t>(static_cast<double>(f.palette_offset - 56) * fill);
  std::size_t used = 0;
  bool last_set = false;
  while (!last_set) {
    celb::FrameSet set;
    const bool four_bit = rng.chance(30);
    const int buffers = four_bit ? rng.in(2, 10) : rng.in(4, 19);
    const int frames = rng.in(8, 40);
    used += 56;
    // 256 x 240 canvases mostly (frame origin 60, 16), now and then a larger one.
    for (int i = 0; i < frames; ++i) {
      const bool big = rng.chance(10);
      const Stage s{-60, -16, big ? rng.in(200, 324) : 196, big ? rng.in(224, 304) : 224, 16, 128,
                    four_bit ? 2 * buffers : buffers, four_bit ? 16 : 1};
      const int parts = rng.in(6, 24);
      const std::size_t bytes = 12 + 12 * static_cast<std::size_t>(parts);
      if (used + bytes > budget) {
        last_set = true;
        break;
      }
      used += bytes;
      set.frames.push_back(frame_on(rng, s, parts));
    }
    if (set.frames.empty()) break;
    // The last page of a block is often only partly filled.
    Bytes pages = sprite_pages(rng, buffers, four_bit);
    pages.resize(pages.size() - static_cast<std::size_t>(rng.in(0, 8191)));
    set.cells = cells(std::move(pages));
    set.filler_groups = rng.in(0, 3);
    set.filler_word = static_cast<std::uint16_t>(rng.in(0, 0xFFFF));
    f.sets.push_back(std::move(set));
    // Now and then a set with no frames, which uses no cell block.
    if (rng.chance(10) && used + 2 * 56 <= budget) {
      f.sets.emplace_back();
      used += 56;
    }
  }
  return celb::portrait_file(f);
}

Bytes morning(Rng& rng, double fill) {
  celb::MorningFile f;
  f.palette = palette_of(rng);
  f.pages = sprite_pages(rng, 2, true);
  // The palette follows the block and the pages start at 9916.
  const Stage s{-24, -24, 40, 24, 8, 32, 4, 16};
  f.frames.frames = frames_for(rng, s, 9916 - 512 - 16, fill, 1, 6);
  return celb::morning_file(f);
}

Bytes option(Rng& rng, double fill) {
  celb::OptionFile f;
  const Palette p = palette_of(rng);
  f.sub_palettes.assign(p.begin(), p.end());
  for (int s = 16; s < 23; ++s)
    for (int j = 0; j < 16; ++j) f.sub_palettes.push_back(rgb5(s + j, 31 - j, 2 * j));
  for (int i = 0; i < rng.in(0, 6); ++i) f.groups_before_marker.push_back({1, 0, 0, static_cast<std::uint8_t>(i)});
  // Two blocks, 18 pages in all in the large set (page 18 holds the sub-palettes).
  const int pages = std::max(2, pages_for(18, fill));
  const int first = std::clamp(pages * rng.in(33, 67) / 100, 1, pages - 1);
  f.cells1 = cells(sprite_pages(rng, first, true));
  f.cells2 = cells(sprite_pages(rng, pages - first, true));
  // Menu items: a row of glyph-like parts, 1..3 sub-palettes each.
  const std::size_t budget = static_cast<std::size_t>(static_cast<double>(kSignedDescRoom) * fill);
  std::size_t used = 4;
  for (;;) {
    const int parts = rng.in(2, 10);
    if (used + listed_frame_bytes(parts) > budget && !f.frames.frames.empty()) break;
    used += listed_frame_bytes(parts);
    Frame fr;
    const int side = rng.pick({16, 16, 24, 32});
    int x = rng.in(-40, 40);
    const int y = rng.in(-48, 16);
    const int subs[3] = {rng.in(0, 22), rng.in(0, 22), rng.in(0, 22)};
    const int nsubs = rng.in(1, 3);
    for (int k = 0; k < parts; ++k) {
      Part pt;
      pt.x = static_cast<std::int16_t>(x);
      pt.y = static_cast<std::int16_t>(y + rng.in(-2, 2));
      pt.w = pt.h = static_cast<std::uint16_t>(side);
      pt.page = static_cast<std::uint8_t>(rng.in(0, 2 * pages - 1));
      pt.cell = static_cast<std::uint8_t>((rng.in(0, (128 - side) / 8) << 4) | rng.in(0, (128 - side) / 8));
      pt.attr = static_cast<std::uint16_t>(subs[rng.in(0, nsubs - 1)] | (rng.chance(10) ? 0x200 : 0));
      fr.parts.push_back(pt);
      x += side + rng.in(-2, 4);
    }
    f.frames.frames.push_back(std::move(fr));
  }
  return celb::option_file(f);
}

Bytes command_menu(Rng& rng, double fill) {
  using namespace celb::menu;
  celb::CommandMenuFile f;
  // The sections' entries, lists and records share the section block up to
  // the first section palette; their cell blocks share the stretch up to the
  // group B block.
  const std::size_t section_room = (kSectionPalettes - 16 * 14) / 14;
  const std::size_t cell_room = (kGroupBBlock - kSectionCells) / 14;
  for (auto& sec : f.sections) {
    const Palette p = palette_of(rng);
    sec.colours.assign(p.begin(), p.begin() + 64);
    // Each block a page of 4-bit sprites, cut where the stretch would overflow.
    Bytes a = sprite_pages(rng, 1, true), b = sprite_pages(rng, 1, true);
    for (std::size_t keep = 16384; keep >= 4096; keep -= 2048) {
      a.resize(keep);
      b.resize(keep);
      b[keep - 1] = 0xF0;
      sec.cells1 = cells(a);
      sec.cells2 = cells(b);
      sec.cells1.coded = celb::encode_cells(a);
      sec.cells2.coded = celb::encode_cells(b);
      if (sec.cells1.coded.size() + sec.cells2.coded.size() + 8 <= cell_room) break;
    }
    const Stage s{-44, -28, 148, 164, 16, 64, 4, 4};
    sec.frames = frames_for(rng, s, section_room, fill, 4, 12);
  }
  const Palette pa = palette_of(rng);
  f.group_a.palette = pa;
  f.group_a.page = sprite_pages(rng, 1, true);
  f.group_a.frames = frames_for(rng, Stage{-32, -24, 32, 40, 8, 32, 2, 16}, kGroupBlockSize - 16, fill, 1, 4);
  f.group_b.palette = palette_of(rng);
  Bytes half = sprite_pages(rng, 1, true);
  half.resize(8192);
  f.group_b.page = half;
  f.group_b.frames =
      frames_for(rng, Stage{-16, -16, 16, 16, 8, 16, 2, 16}, kGroupBPalette - kGroupBBlock - 16, fill, 1, 3);
  return celb::command_menu_file(f);
}

celb::PalettedBlock paletted(Rng& rng, int w) {
  const Palette p = palette_of(rng);
  return celb::PalettedBlock{std::vector<std::uint16_t>(p.begin(), p.end()), cells(column_pages(scene(rng, w, 256)))};
}

Bytes finale(Rng& rng, double fill) {
  celb::FinaleFile f;
  f.picture0 = paletted(rng, 352);
  f.hidden1 = paletted(rng, 352);
  f.hidden2 = paletted(rng, 352);
  for (int i = 0; i < rng.in(0, 8); ++i) f.groups_before_marker1.push_back({0, 0, static_cast<std::uint8_t>(i), 0});
  f.stretch1 = sprite_pages(rng, 1, false);
  f.stretch1.resize(128 + 16384 - 4);
  f.picture1 = paletted(rng, 320);
  // Frames from 4-bit pages: two blocks of 8 pages in the large set (logical pages 0..31).
  const int pages = pages_for(8, fill);
  f.frames.frames = frames_for(rng, Stage{-48, -24, 48, 40, 8, 48, 4 * pages, 16}, kDescRoom, fill, 2, 8);
  for (int i = 0; i < rng.in(0, 8); ++i) f.groups_before_marker2.push_back({0, 0, 0, static_cast<std::uint8_t>(i + 1)});
  const Palette fc = palette_of(rng);
  f.frame_colours.assign(fc.begin(), fc.end());
  f.frame_cells1 = cells(sprite_pages(rng, pages, true));
  f.frame_cells2 = cells(sprite_pages(rng, pages, true));
  f.stretch2 = sprite_pages(rng, 1, true);
  f.stretch2.resize(8192);
  f.picture2 = paletted(rng, 320);
  return celb::finale_file(f);
}

Bytes background(Rng& rng) {
  celb::BackgroundFile f;
  f.palette = palette_of(rng);
  const Bytes pages = screen_pages(scene(rng, 320, 240), 120);
  for (std::size_t i = 0; i < 5; ++i) f.pages[i].assign(pages.begin() + 16384 * i, pages.begin() + 16384 * (i + 1));
  return celb::background_file(f);
}

Bytes ending(int kind, Rng& rng, double fill) {
  celb::EndingFile f;
  f.job_layout = kind == cel::find_kind("D_ENDJOB");
  // Nine 128-byte sub-palette records: sub-palettes 0..31 all reachable.
  f.sub_palettes.clear();
  for (int r = 0; r < 9; ++r) {
    const Palette p = palette_of(rng);
    for (int j = 0; j < 64; ++j) f.sub_palettes.push_back(p[static_cast<std::size_t>(j)]);
    f.sub_palettes[static_cast<std::size_t>(64 * r)] = static_cast<std::uint16_t>(rng.in(0, 255));
  }
  f.sub_palettes[0] = 0x0000;
  f.sub_palettes[1] = 0x7FFF;
  // Three blocks of 4-bit sprites, 18 pages in all in the large set (page 18 holds
  // the sub-palettes).
  const int pages = pages_for(6, fill);
  f.frame_cells1 = cells(sprite_pages(rng, pages, true));
  f.frame_cells2 = cells(sprite_pages(rng, pages, true));
  f.frame_cells3 = cells(sprite_pages(rng, pages, true));
  // 320 x 256 frames; most use one sub-palette, some two or three.
  const Stage s{-32, -32, 320, 256, 16, 128, 6 * pages, 1};
  const double frame_fill = f.job_layout ? fill / 16 : fill;
  f.frames.frames = frames_for(rng, s, kSignedDescRoom, frame_fill, 4, 20);
  for (Frame& fr : f.frames.frames) {
    const int base = rng.in(0, 29), spread = rng.chance(70) ? 1 : rng.in(2, 3);
    for (Part& p : fr.parts) p.attr = static_cast<std::uint16_t>((p.attr & 0x300) | (base + rng.in(0, spread - 1)));
  }
  f.passed_block.frames = frames_for(rng, s, 4096, 1.0, 4, 20);
  for (int i = 0; i < rng.in(0, 6); ++i) f.groups_before_marker1.push_back({static_cast<std::uint8_t>(i + 1), 0, 0, 1});
  for (int i = 0; i < rng.in(0, 6); ++i) f.groups_before_marker2.push_back({0, 0, 1, 0});
  f.screen_palette = palette_of(rng);
  f.screen_pages = screen_pages(scene(rng, 320, 256), 128);
  for (auto& pic : f.pictures) {
    pic.palette = palette_of(rng);
    pic.cells = cells(column_pages(scene(rng, 320, 256)));
  }
  return celb::ending_file(f);
}

// D_PLBARO with one frame whose parts reach x = 4087 and y = 32766: the
// widest canvas the 12-bit rounding gives and the tallest a 16-bit height
// holds, 4088 x 32767 (about 128 MiB of pixels), parts in no particular order.
Bytes tall_portrait(Rng& rng) {
  celb::PortraitFile f;
  f.palette = palette_of(rng);
  celb::FrameSet set;
  set.cells = cells(sprite_pages(rng, 8, false));
  Frame fr;
  const Stage s{-60, -16, 4028, 32751, 16, 128, 8, 1};
  for (int i = 0; i < 400; ++i) fr.parts.push_back(part_on(rng, s));
  fr.parts.push_back(Part{-60, -16, 0, 0x00, 128, 128, 0});          // top left corner
  fr.parts.push_back(Part{3900, 32623, 1, 0x00, 128, 128, 0x300});  // bottom right corner
  set.frames.push_back(std::move(fr));
  f.sets.push_back(std::move(set));
  return celb::portrait_file(f);
}

Bytes large_file(int kind, std::uint64_t seed, double fill) {
  Rng rng(seed * 1000003u + static_cast<std::uint64_t>(kind) * 7919u + 17u);
  switch (cel::family_of(kind)) {
    case cel::Family::Portraits: return portrait(kind, rng, fill);
    case cel::Family::Morning: return morning(rng, fill);
    case cel::Family::Option: return option(rng, fill);
    case cel::Family::CommandMenu: return command_menu(rng, fill);
    case cel::Family::Finale: return finale(rng, fill);
    case cel::Family::Background: return background(rng);
    case cel::Family::Ending: return ending(kind, rng, fill);
  }
  return {};
}

int usage() {
  std::puts("usage: make_large [--scale small|medium|large] [--full NAME] [--seed N] FOLDER\n"
            "       make_large --tall-portrait [--seed N] FOLDER   (D_PLBARO.CVT only: one 4088 x 32767 frame)");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  double fill = 1.0;
  std::string scale = "large";
  std::uint64_t seed = 1;
  std::filesystem::path dir;
  bool tall = false;
  int full_kind = -1;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--tall-portrait") {
      tall = true;
    } else if (a == "--scale" && i + 1 < argc) {
      scale = argv[++i];
      if (scale == "small") fill = 1.0 / 4;
      else if (scale == "medium") fill = 1.0 / 2;
      else if (scale == "large") fill = 1.0;
      else return usage();
    } else if (a == "--full" && i + 1 < argc) {
      full_kind = cel::find_kind(argv[++i]);
      if (full_kind < 0) return usage();
    } else if (a == "--seed" && i + 1 < argc) {
      seed = std::strtoull(argv[++i], nullptr, 10);
    } else if (!a.empty() && a[0] != '-' && dir.empty()) {
      dir = a;
    } else {
      return usage();
    }
  }
  if (dir.empty()) return usage();
  std::filesystem::create_directories(dir);
  if (tall) {
    Rng rng(seed);
    celb::write_file(dir / "D_PLBARO.CVT", tall_portrait(rng));
    std::printf("D_PLBARO.CVT with one 4088 x 32767 frame in %s\n", dir.string().c_str());
    return 0;
  }

  // One file per task, spread over the processors; each file has its own
  // random stream, so the bytes do not depend on the order of the work.
  std::atomic<int> next{0};
  std::atomic<std::uint64_t> bytes{0};
  std::atomic<bool> failed{false};
  std::vector<std::thread> workers;
  const unsigned n = std::max(1u, std::min(16u, std::thread::hardware_concurrency()));
  for (unsigned t = 0; t < n; ++t) {
    workers.emplace_back([&] {
      for (int kind; (kind = next++) < cel::kKindCount;) {
        try {
          const Bytes file = large_file(kind, seed, kind == full_kind ? 1.0 : fill);
          celb::write_file(dir / (std::string(cel::kind_names[kind]) + ".CVT"), file);
          bytes += file.size();
        } catch (const std::exception& e) {
          std::printf("%s: %s\n", cel::kind_names[kind], e.what());
          failed = true;
        }
      }
    });
  }
  for (auto& w : workers) w.join();
  if (failed) return 1;
  std::printf("%d %s data files (seed %llu), %.1f MB, in %s\n", cel::kKindCount, scale.c_str(),
              static_cast<unsigned long long>(seed), static_cast<double>(bytes) / 1e6, dir.string().c_str());
  return 0;
}
