// Synthetic sample data files, one per kind name. The pictures are plainly
// synthetic and recognisable at a glance: gradients, rings, discs, outlined
// boxes, and a row of marks that spells the kind index in binary, so that
// every file's pictures look different.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "samples/sample_files.hpp"

#include "builder/images.hpp"
#include "builder/layouts.hpp"
#include "format/kinds.hpp"

namespace {

using celb::Bytes;
using celb::Image;
using celb::column_pages;
using celb::page4;
using celb::page8;
using celb::screen_pages;
using celb::Frame;
using celb::Palette;
using celb::Part;

// ---- colours ---------------------------------------------------------------

std::uint16_t rgb(double r, double g, double b) {
  auto c = [](double v) { return static_cast<std::uint16_t>(std::lround(std::clamp(v, 0.0, 1.0) * 31)); };
  return static_cast<std::uint16_t>(c(r) | (c(g) << 5) | (c(b) << 10));
}

// Hue in turns (0..1), brightness 0..1.
std::uint16_t hue(double h, double v) {
  // Whole turns are dropped, so callers may pass sums above 1: kind 10 makes rainbow start near
  // 1.3, the same hue as 0.3.
  h -= std::floor(h);
  // Three clamped slopes a third of a turn apart: h = 0 gives red alone, h = 1/3 green alone, h =
  // 2/3 blue alone.
  const double r = std::clamp(std::fabs(h * 6 - 3) - 1, 0.0, 1.0);
  const double g = std::clamp(2 - std::fabs(h * 6 - 2), 0.0, 1.0);
  const double b = std::clamp(2 - std::fabs(h * 6 - 4), 0.0, 1.0);
  return rgb(r * v, g * v, b * v);
}

// 256 colours: 0 black, then a rainbow that runs dark to bright. Odd entries
// are never 0, so the palette also serves as a palette group list.
Palette rainbow(int kind) {
  Palette p{};
  for (int i = 1; i < 256; ++i) p[i] = hue(kind * 0.13 + i / 256.0, 0.35 + 0.65 * (i % 64) / 63.0);
  // put_paletted_block throws on a zero at an odd index; 0x0421 is the darkest grey, 1 in each
  // channel.
  for (int i = 1; i < 256; i += 2) if (p[i] == 0) p[i] = 0x0421;
  return p;
}

// Sixteen banks of sixteen colours, each bank a ramp of one hue.
Palette banks(int kind) {
  Palette p{};
  for (int b = 0; b < 16; ++b) {
    // j starts at 1, so the first entry of each bank stays 0; the ramp runs from brightness 0.3 to
    // 1.
    for (int j = 1; j < 16; ++j) p[16 * b + j] = hue(kind * 0.07 + b / 16.0, 0.25 + 0.75 * j / 15.0);
  }
  // After p[0] = 0 this gives the bytes 00 00 FF 7F, which is_marker accepts; option_file and
  // finale_file throw if their colour list starts otherwise.
  p[1] = 0x7FFF;  // white, and both of its bytes non-zero (a marker group's second word)
  return p;
}

// ---- drawing ---------------------------------------------------------------

void gradient(Image& img, int lo, int hi) {
  for (int y = 0; y < img.h; ++y)
    for (int x = 0; x < img.w; ++x) img.set(x, y, lo + (x + y) * (hi - lo) / (img.w + img.h));
}

void disc(Image& img, int cx, int cy, int r, int v) {
  for (int y = cy - r; y <= cy + r; ++y)
    for (int x = cx - r; x <= cx + r; ++x)
      if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r) img.set(x, y, v);
}

void ring(Image& img, int cx, int cy, int r, int thick, int v) {
  for (int y = cy - r; y <= cy + r; ++y)
    for (int x = cx - r; x <= cx + r; ++x) {
      // Squared distances avoid a root. thick must not exceed r, since a negative inner radius
      // squares to a positive one and opens the hole again.
      const int d = (x - cx) * (x - cx) + (y - cy) * (y - cy);
      if (d <= r * r && d >= (r - thick) * (r - thick)) img.set(x, y, v);
    }
}

void box(Image& img, int x0, int y0, int w, int h, int fill, int edge) {
  for (int y = y0; y < y0 + h; ++y)
    for (int x = x0; x < x0 + w; ++x)
      img.set(x, y, (x == x0 || y == y0 || x == x0 + w - 1 || y == y0 + h - 1) ? edge : fill);
}

// Seven marks spelling the kind index in binary: filled for 1, hollow for 0.
void kind_marks(Image& img, int x0, int y0, int kind, int size, int on, int off) {
  for (int bit = 0; bit < 7; ++bit) {
    // The leftmost mark tests bit 6 and the last one bit 0; kind 5, binary 0000101, fills the
    // fifth and seventh.
    const bool set = (kind >> (6 - bit)) & 1;
    box(img, x0 + bit * (size + 2), y0, size, size, set ? on : 0, set ? on : off);
  }
}

// A full-screen scene: gradient sky, a sun ring, hills, and the kind marks.
Image scene(int w, int h, int kind, int variant) {
  Image img(w, h);
  gradient(img, 16, 250);
  // The sun moves within the middle half of the width, so at the sizes used here its ring is not
  // cut off at the sides: w = 320, kind 1, variant 1 gives 80 + 84 % 160 = 164.
  const int cx = w / 4 + (kind * 23 + variant * 61) % (w / 2);
  disc(img, cx, h / 3, h / 6, 255);
  ring(img, cx, h / 3, h / 6 + 10, 4, 200);
  for (int x = 0; x < w; ++x) {
    // The skyline swings h / 12 about two thirds of the height, and each variant shifts it by 40
    // columns; the hill below brightens by 1 every two rows.
    const int top = h * 2 / 3 + static_cast<int>(std::lround(std::sin((x + variant * 40) / 30.0) * h / 12));
    for (int y = top; y < h; ++y) img.set(x, y, 60 + (y - top) / 2);
  }
  kind_marks(img, 8, 8, kind, 10, 255, 128);
  return img;
}

// Sprite sheet of 4-bit pixels (values 0..15): icons in 32 x 32 cells.
Image icon_sheet(int kind, int variant) {
  Image img(128, 128);
  for (int i = 0; i < 16; ++i) {
    // Shapes reach at most 14 pixels from the centre of a 32-pixel cell, so no icon bleeds into
    // the next cell that icon_frame cuts out.
    const int cx = (i % 4) * 32 + 16, cy = (i / 4) * 32 + 16;
    // Colours stay within 1..15: page4 keeps only four bits, and 0 is left for the background.
    const int v = 1 + (i + variant) % 15;
    switch ((i + kind) % 4) {
      case 0: disc(img, cx, cy, 13, v); ring(img, cx, cy, 14, 2, 15); break;
      case 1: box(img, cx - 13, cy - 13, 27, 27, v, 15); break;
      case 2: ring(img, cx, cy, 14, 4, v); disc(img, cx, cy, 4, 15); break;
      default:
        for (int d = -13; d <= 13; ++d) { img.set(cx + d, cy + d, v); img.set(cx + d, cy - d, v); img.set(cx + d, cy, 15); }
    }
  }
  return img;
}

// A frame of icons from a 4 x 4 icon sheet: `count` icons in a row.
Frame icon_frame(int first_icon, int count, int x0, int y0, int page, std::uint16_t attr_base, int step) {
  Frame f;
  for (int i = 0; i < count; ++i) {
    const int icon = (first_icon + i) % 16;
    Part p;
    p.x = static_cast<std::int16_t>(x0 + i * step);
    p.y = static_cast<std::int16_t>(y0 + (i % 2) * 4);
    p.page = static_cast<std::uint8_t>(page);
    // The high nibble holds the row and the low nibble the column, both in steps of 8 pixels: icon
    // 6 is row 1, column 2, so 0x48.
    p.cell = static_cast<std::uint8_t>(((icon / 4) * 4) << 4 | ((icon % 4) * 4));
    p.w = 32;
    p.h = 32;
    p.attr = static_cast<std::uint16_t>(attr_base + ((i % 3 == 2) ? 0x200 : 0));
    f.parts.push_back(p);
  }
  return f;
}

celb::CellBlock cells(Bytes b) { return celb::CellBlock{std::move(b), {}}; }

// ---- the families ---------------------------------------------------------------

Bytes portrait(int kind) {
  celb::PortraitFile f;
  // portrait_file puts the palette and the cell blocks at these offsets and throws if the frame
  // chain or another piece runs into them.
  f.palette_offset = cel::portrait_offsets[kind].portrait_palette_offset;
  f.cells_offset = cel::portrait_offsets[kind].portrait_cells_offset;
  f.palette = rainbow(kind);
  // Page 0: a face; page 1: a body with the kind marks. 8-bit pixels below 128.
  Image face(128, 128);
  disc(face, 64, 64, 60, 40 + kind);
  ring(face, 64, 64, 62, 3, 120);
  disc(face, 42, 50, 9, 127);
  disc(face, 86, 50, 9, 127);
  for (int x = 36; x < 92; ++x) face.set(x, 100 - (x - 64) * (x - 64) / 80, 100);
  Image body(128, 128);
  box(body, 14, 0, 100, 128, 20 + kind, 110);
  kind_marks(body, 20, 10, kind, 10, 127, 90);
  Bytes pages = page8(face, 0, 0);
  celb::put_bytes(pages, page8(body, 0, 0));

  // The face from page 0 stands on the top 80 rows of the body from page 1; only the face takes
  // attr.
  auto figure = [](int dx, std::uint16_t attr) {
    Frame fr;
    fr.parts.push_back(Part{static_cast<std::int16_t>(dx), 0, 0, 0x00, 128, 128, attr});
    fr.parts.push_back(Part{static_cast<std::int16_t>(dx), 128, 1, 0x00, 128, 80, 0});
    return fr;
  };
  celb::FrameSet talk;
  talk.frames = {figure(0, 0), figure(12, 0), figure(24, 0x200)};
  talk.cells = cells(pages);
  talk.filler_groups = 1;
  celb::FrameSet empty;  // a set with no frames consumes no cell block
  celb::FrameSet turn;
  // Second block: the same face in other colours.
  Bytes pages2 = pages;
  // Values 1..127 are shifted round among themselves, 127 becoming 31, so pixels stay below 128; 0
  // is kept as it is.
  for (auto& b : pages2) if (b) b = static_cast<std::uint8_t>(1 + (b + 30) % 127);
  turn.cells = cells(pages2);
  turn.frames = {figure(0, 0x100), figure(100, 0x300)};
  // Set order is also block order: portrait_file writes talk's cells, then turn's, and skips the
  // empty set because its check field equals its end field.
  f.sets = {talk, empty, turn};
  return celb::portrait_file(f);
}

Bytes morning(int kind) {
  celb::MorningFile f;
  f.palette = banks(kind);
  // Each page4 call fills one 16384-byte buffer with two sheets, so two calls give the four pages
  // that i % 4 picks from.
  f.pages = page4(icon_sheet(kind, 0), icon_sheet(kind + 1, 3));
  celb::put_bytes(f.pages, page4(icon_sheet(kind + 2, 5), icon_sheet(kind + 3, 7)));
  for (int i = 0; i < 8; ++i) f.frames.frames.push_back(icon_frame(i, 2, -24, -16, i % 4, static_cast<std::uint16_t>(i), 30));
  return celb::morning_file(f);
}

Bytes option(int kind) {
  celb::OptionFile f;
  const Palette p = banks(kind);
  // These 256 words and the 112 added below make 368, exactly the 736 bytes option_file allots;
  // more would throw.
  f.sub_palettes.assign(p.begin(), p.begin() + 16 * 16);
  for (int s = 16; s < 23; ++s)
    for (int j = 0; j < 16; ++j) f.sub_palettes.push_back(hue(s / 23.0, j / 15.0));
  f.cells1 = cells(page4(icon_sheet(kind, 1), icon_sheet(kind, 2)));
  f.cells2 = cells(page4(icon_sheet(kind, 3), icon_sheet(kind, 4)));
  for (int i = 0; i < 6; ++i) {
    Frame fr = icon_frame(i * 2, 1 + i % 4, -8 * i, -40 + 4 * i, i % 4, 0, 34);
    // Bits 0x300 are kept, and the rest becomes a number below 23, the count of sub-palettes
    // above.
    for (std::size_t k = 0; k < fr.parts.size(); ++k) fr.parts[k].attr = static_cast<std::uint16_t>((fr.parts[k].attr & 0x300) | ((i + 3 * k) % 23));
    f.frames.frames.push_back(fr);
  }
  return celb::option_file(f);
}

Bytes command_menu(int kind) {
  celb::CommandMenuFile f;
  for (int s = 0; s < 14; ++s) {
    celb::MenuSection& sec = f.sections[static_cast<std::size_t>(s)];
    const Palette p = banks(kind + s);
    sec.colours.assign(p.begin(), p.begin() + 64);
    sec.cells1 = cells(page4(icon_sheet(s, 0), icon_sheet(s, 1)));
    sec.cells2 = cells(page4(icon_sheet(s, 2), icon_sheet(s, 3)));
    for (int i = 0; i < 1 + s % 3; ++i) {
      Frame fr = icon_frame(s + i, 4, -40, -20 + 20 * i, i % 4, static_cast<std::uint16_t>(i % 4), 34);
      f.sections[static_cast<std::size_t>(s)].frames.push_back(fr);
    }
  }
  f.group_a.palette = banks(kind + 5);
  f.group_a.page = page4(icon_sheet(kind, 6), icon_sheet(kind, 7));
  for (int i = 0; i < 4; ++i) f.group_a.frames.push_back(icon_frame(i, 1, -16, -16, i % 2, static_cast<std::uint16_t>(i), 0));
  f.group_b.palette = banks(kind + 9);
  Bytes half = page4(icon_sheet(kind, 8), icon_sheet(kind, 9));
  // Group B has room for 8192 bytes, so only the even sheet, the first half of page4's buffer, is
  // kept.
  half.resize(8192);
  f.group_b.page = half;
  for (int i = 0; i < 4; ++i) f.group_b.frames.push_back(icon_frame(i * 3, 1, -16, -16, i % 2, static_cast<std::uint16_t>(i), 0));
  return celb::command_menu_file(f);
}

celb::PalettedBlock paletted(const Palette& p, Bytes pages) {
  // All 256 colours go in, so the list needs no stop group and put_paletted_block sets no limit on
  // the coded length of the cells.
  return celb::PalettedBlock{std::vector<std::uint16_t>(p.begin(), p.end()), cells(std::move(pages))};
}

Bytes finale(int kind) {
  celb::FinaleFile f;
  const Palette p = rainbow(kind);
  // column_pages cuts 384 columns, so the 32 beyond this picture's width read as 0.
  f.picture0 = paletted(p, column_pages(scene(352, 256, kind, 0)));
  f.hidden1 = paletted(p, Bytes(4096, 7));
  f.hidden2 = paletted(p, Bytes(4096, 9));
  f.picture1 = paletted(rainbow(kind + 3), column_pages(scene(320, 256, kind, 1)));
  for (int i = 0; i < 5; ++i) f.frames.frames.push_back(icon_frame(i, 3, -44, -16 + 2 * i, i % 2, static_cast<std::uint16_t>(i), 30));
  // Taken from banks and not rainbow, because finale_file wants this list to begin with a marker
  // group.
  const Palette fb = banks(kind);
  f.frame_colours.assign(fb.begin(), fb.end());
  f.frame_cells1 = cells(page4(icon_sheet(kind, 1), icon_sheet(kind, 2)));
  f.frame_cells2 = cells(page4(icon_sheet(kind, 3), icon_sheet(kind, 4)));
  f.picture2 = paletted(rainbow(kind + 6), column_pages(scene(320, 256, kind, 2)));
  return celb::finale_file(f);
}

Bytes background(int kind) {
  celb::BackgroundFile f;
  f.palette = rainbow(kind);
  const Bytes pages = screen_pages(scene(320, 240, kind, 0), 120);
  for (int i = 0; i < 5; ++i) f.pages[static_cast<std::size_t>(i)].assign(pages.begin() + 16384 * i, pages.begin() + 16384 * (i + 1));
  return celb::background_file(f);
}

Bytes ending(int kind) {
  celb::EndingFile f;
  // For the job layout ending_file writes neither sub-palettes nor frame cells, and only
  // pictures[0]; the fields are filled for both layouts alike.
  f.job_layout = kind == cel::find_kind("D_ENDJOB");
  // Sub-palette records: 64 colours each, first word below 256.
  f.sub_palettes.clear();
  for (int r = 0; r < 4; ++r) {
    const Palette p = banks(kind + r);
    // Each record opens with a bank's entry 0, which is 0 and so passes ending_file's check that
    // first words are below 256.
    for (int j = 0; j < 64; ++j) f.sub_palettes.push_back(p[static_cast<std::size_t>(j)]);
  }
  f.sub_palettes[0] = 0x0000;
  f.sub_palettes[1] = 0x7FFF;
  f.frame_cells1 = cells(page4(icon_sheet(kind, 1), icon_sheet(kind, 2)));
  f.frame_cells2 = cells(page4(icon_sheet(kind, 3), icon_sheet(kind, 4)));
  f.frame_cells3 = cells(page4(icon_sheet(kind, 5), icon_sheet(kind, 6)));
  for (int i = 0; i < 4; ++i) {
    Frame fr = icon_frame(i, 5, 20 + 10 * i, 100, i % 6, 0, 40);
    for (std::size_t k = 0; k < fr.parts.size(); ++k) fr.parts[k].attr = static_cast<std::uint16_t>(fr.parts[k].attr | (k % 2) * 4);
    f.frames.frames.push_back(fr);
  }
  f.screen_palette = rainbow(kind);
  // Both words are forced because a rainbow's entry 1 can have a zero high byte, and then
  // ending_file throws: pure red at brightness 0.35 is 0x000B.
  f.screen_palette[0] = 0x0000;
  f.screen_palette[1] = 0x7FFF;
  f.screen_pages = screen_pages(scene(320, 256, kind, 3), 128);
  for (int i = 0; i < 4; ++i) {
    f.pictures[static_cast<std::size_t>(i)].palette = rainbow(kind + i);
    f.pictures[static_cast<std::size_t>(i)].cells = cells(column_pages(scene(320, 256, kind, 4 + i)));
  }
  return celb::ending_file(f);
}

}  // namespace

namespace cels {

// The content depends on kind alone, so repeated calls give equal bytes. The layout writers behind
// each case throw when a rule of their format is broken.
celb::Bytes sample_file(int kind) {
  switch (cel::family_of(kind)) {
    case cel::Family::Portraits: return portrait(kind);
    case cel::Family::Morning: return morning(kind);
    case cel::Family::Option: return option(kind);
    case cel::Family::CommandMenu: return command_menu(kind);
    case cel::Family::Finale: return finale(kind);
    case cel::Family::Background: return background(kind);
    case cel::Family::Ending: return ending(kind);
  }
  return {};
}

}  // namespace cels
