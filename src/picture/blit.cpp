// The part blitter: copies a rectangle of a texture page onto the canvas.
//
// Pages are 128 x 128 pixels, either one byte per pixel or, when packed4 is
// set, two 4-bit pixels per byte (low nibble = left pixel), in which case one
// 16384-byte buffer holds two logical pages: even numbers in its first half,
// odd numbers in its second. A source value 0 is transparent and leaves the
// canvas as it was; any other value v is drawn as (v + 16 * sub_palette)
// mod 256. Bit 0x100 of the attribute mirrors the rows, 0x200 the columns.
//
// Traps: with 4-bit pages a row is taken as whole bytes, so an odd width
// draws one column less, and a mirrored row takes its bytes from the right
// with the high nibble first. Pixels outside the canvas are passed over on
// all four sides. A source row that would lie outside its page buffer, or a
// page number that names no page, is a format error.
#include "picture/blit.hpp"

#include <algorithm>

#include "picture/fault.hpp"
#include "picture/pixel_kernels.hpp"

namespace cel {

namespace {

// Reports every canvas pixel the part covers, with the page byte (or half
// byte) it shows, in the order the drawing below lays them: the same rows,
// columns and mirroring, transparent source pixels included.
void trace_part(State& st, const Part& part, const std::uint8_t* buffer, std::int64_t base, std::int64_t row_len,
                int bytes_per_row, int k0, int k1, bool four_bit, bool vflip, bool hflip, std::uint8_t s16, int ch) {
  const int w = part.part_w;
  const int h = part.part_h;
  for (int i = 0; i < h; ++i) {
    const int y = part.part_y + i;
    if (y < 0) continue;
    if (y >= ch) break;
    const int r = vflip ? h - 1 - i : i;
    const std::int64_t row_start = base + r * row_len;
    if (row_start < 0 || row_start + bytes_per_row > static_cast<std::int64_t>(kPageBytes)) return;
    const std::uint8_t* line = buffer + row_start;
    for (int k = k0; k < k1; ++k) {
      const int x = part.part_x + k;
      if (!four_bit) {
        st.watcher->pixel_source(x, y, line + (hflip ? w - 1 - k : k), 0, s16, false);
      } else {
        const int m = hflip ? bytes_per_row - 1 - k / 2 : k / 2;
        const bool low = ((k & 1) == 0) != hflip;
        st.watcher->pixel_source(x, y, line + m, low ? 1 : 2, s16, false);
      }
    }
  }
}

}  // namespace

void draw_part(State& st, Canvas& canvas, const Part& part) {
  // The part being drawn, in the State's variables for it.
  st.part_x = part.part_x;
  st.part_y = part.part_y;
  st.part_w = part.part_w;
  st.part_h = part.part_h;
  const std::int16_t page_no = part.page_no;
  const std::uint16_t src = part.src;
  const std::uint16_t attr = part.attr;
  const std::uint8_t s16 = static_cast<std::uint8_t>(16 * (attr & 0xFF));
  const bool vflip = (attr & 0x100) != 0;
  const bool hflip = (attr & 0x200) != 0;
  const bool four_bit = st.packed4 != 0;

  const int pages = four_bit ? 2 * kTexturePages : kTexturePages;
  if (page_no < 0 || page_no >= pages) fail_format(st);
  const std::uint8_t* buffer =
      st.page[static_cast<std::size_t>(four_bit ? page_no / 2 : page_no)];
  const std::int64_t base = four_bit ? (page_no & 1) * 8192 + src / 2 : src;
  const std::int64_t row_len = four_bit ? 64 : 128;
  const int w = st.part_w;
  const int h = st.part_h;
  // Pixels emitted per row and source bytes they take.
  const int bytes_per_row = four_bit ? std::max(w / 2, 0) : std::max(w, 0);
  const int emitted = four_bit ? 2 * bytes_per_row : bytes_per_row;
  if (emitted == 0) return;

  if (st.watcher) {
    st.watcher->part(PartFacts{page_no, src % 128, src / 128, st.part_x, st.part_y,
                               w, h, vflip, hflip, attr & 0xFF, four_bit});
  }
  // The canvas clips to the picture it holds.
  const int cw = canvas.width();
  const int ch = canvas.height();
  // Columns of the row that land inside the canvas.
  const int k0 = std::max(0, -static_cast<int>(st.part_x));
  const int k1 = std::min(emitted, cw - static_cast<int>(st.part_x));
  if (tracing(st)) trace_part(st, part, buffer, base, row_len, bytes_per_row, k0, k1, four_bit, vflip, hflip, s16, ch);

  // The rows that land on the canvas: i from `first` to `end` - 1.
  const int first = std::max(0, -static_cast<int>(st.part_y));
  const int end = std::min(h, ch - static_cast<int>(st.part_y));
  if (first >= end) return;
  // Source row r lies in its page buffer up to r = last_row; the rows are
  // drawn in order until the first that does not, which is a format error
  // (what was drawn before it stays, as the picture is written out on the
  // failure). With the vertical flip the rows come bottom first, so either
  // the first row drawn is outside or none is.
  const std::int64_t room = static_cast<std::int64_t>(kPageBytes) - bytes_per_row - base;
  const std::int64_t last_row = room < 0 ? -1 : room / row_len;
  int good_end = end;
  if (vflip) {
    if (h - 1 - first > last_row) fail_format(st);
  } else if (last_row < end - 1) {
    good_end = static_cast<int>(std::max<std::int64_t>(first, last_row + 1));
  }
  if (k0 < k1 && first < good_end) {
    const PixelKernels& kernels = pixel_kernels();
    const int x0 = st.part_x;
    // Source row of part row i, and the step from one part row's to the next's.
    const int r0 = vflip ? h - 1 - first : first;
    const std::uint8_t* line = buffer + base + static_cast<std::int64_t>(r0) * row_len;
    const std::ptrdiff_t line_step = vflip ? -row_len : row_len;
    // Where pixel k's source is: the row as it is stored, or its last pixel
    // (8-bit) or byte (4-bit) when mirrored.
    LayRows lay;
    const std::uint8_t* src = line;
    if (!four_bit) {
      lay = hflip ? kernels.mirrored8 : kernels.plain8;
      if (hflip) src = line + (w - 1);
    } else {
      lay = hflip ? kernels.mirrored4 : kernels.plain4;
      if (hflip) src = line + (bytes_per_row - 1);
    }
    std::ptrdiff_t canvas_step = 0;
    std::uint8_t* const top = canvas.rows_from(st.part_y + first, canvas_step);
    if (top != nullptr) {
      lay(top + (x0 + k0), canvas_step, src, line_step, good_end - first, k0, k1, s16);
    } else {
      for (int i = first; i < good_end; ++i, src += line_step) {
        lay(canvas.row(st.part_y + i) + (x0 + k0), 0, src, 0, 1, k0, k1, s16);
      }
    }
  }
  if (good_end < end) fail_format(st);
}

}  // namespace cel
