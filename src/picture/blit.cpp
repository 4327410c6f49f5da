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
#include <cstring>

#include "picture/error.hpp"

namespace cel {

namespace {

// Source pixels of a mirrored or 4-bit row are first spelled out one byte per
// pixel, this many at a time, and then laid onto the canvas row.
constexpr int kChunk = 256;

// Lays n source pixels onto the canvas row: a value 0 leaves its pixel as it
// was, any other value v becomes v + shift (mod 256). Each pixel of the row
// is independent of the others, so sixteen go at once where the compiler
// offers vector types; the profile has the blitter as the bulk of a
// conversion's own work, and the branch per pixel as its cost.
void lay_pixels(std::uint8_t* dst, const std::uint8_t* px, int n, std::uint8_t shift) {
  int k = 0;
#if defined(__GNUC__)
  using Vec = std::uint8_t __attribute__((vector_size(16)));
  const Vec add = Vec{} + shift;
  for (; k + 16 <= n; k += 16) {
    Vec v, d;
    std::memcpy(&v, px + k, 16);
    std::memcpy(&d, dst + k, 16);
    const Vec opaque = (Vec)(v != Vec{});
    d = (d & ~opaque) | ((v + add) & opaque);
    std::memcpy(dst + k, &d, 16);
  }
#endif
  for (; k < n; ++k) {
    if (px[k] != 0) dst[k] = static_cast<std::uint8_t>(px[k] + shift);
  }
}

// Reports every canvas pixel the part covers, with the page byte (or half
// byte) it shows, in the order the drawing below lays them: the same rows,
// columns and mirroring, transparent source pixels included.
void trace_part(State& st, const std::uint8_t* buffer, std::int64_t base, std::int64_t row_len, int bytes_per_row,
                int k0, int k1, bool four_bit, bool vflip, bool hflip, std::uint8_t s16, int ch) {
  const int w = st.part_w;
  const int h = st.part_h;
  for (int i = 0; i < h; ++i) {
    const int y = st.part_y + i;
    if (y < 0) continue;
    if (y >= ch) break;
    const int r = vflip ? h - 1 - i : i;
    const std::int64_t row_start = base + r * row_len;
    if (row_start < 0 || row_start + bytes_per_row > static_cast<std::int64_t>(kPageBytes)) return;
    const std::uint8_t* line = buffer + row_start;
    for (int k = k0; k < k1; ++k) {
      const int x = st.part_x + k;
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

void draw_part(State& st, std::int16_t page_no, std::uint16_t src, std::uint16_t attr) {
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
  // Clip to the picture begin_bmp laid down as well, so that a canvas size
  // changed since then cannot reach outside its rows.
  const int cw = std::min<int>(st.canvas_w, st.canvas.width());
  const int ch = std::min<int>(st.canvas_h, st.canvas.height());
  // Columns of the row that land inside the canvas.
  const int k0 = std::max(0, -static_cast<int>(st.part_x));
  const int k1 = std::min(emitted, cw - static_cast<int>(st.part_x));
  if (tracing(st)) trace_part(st, buffer, base, row_len, bytes_per_row, k0, k1, four_bit, vflip, hflip, s16, ch);

  for (int i = 0; i < h; ++i) {
    const int y = st.part_y + i;
    if (y < 0) continue;
    if (y >= ch) break;
    const int r = vflip ? h - 1 - i : i;
    const std::int64_t row_start = base + r * row_len;
    if (row_start < 0 || row_start + bytes_per_row > static_cast<std::int64_t>(kPageBytes)) fail_format(st);
    if (k0 >= k1) continue;
    const std::uint8_t* line = buffer + row_start;
    // Emitted pixel k lands on canvas column x0 + k (k0 <= k, so x0 + k >= 0).
    std::uint8_t* const canvas_row = st.canvas.row(y);
    const int x0 = st.part_x;
    if (!four_bit && !hflip) {
      lay_pixels(canvas_row + (x0 + k0), line + k0, k1 - k0, s16);
      continue;
    }
    std::uint8_t px[kChunk + 2];
    if (!four_bit) {
      // Mirrored: pixel k is source column w - 1 - k.
      for (int k = k0; k < k1; k += kChunk) {
        const int n = std::min(kChunk, k1 - k);
        for (int j = 0; j < n; ++j) px[j] = line[w - 1 - (k + j)];
        lay_pixels(canvas_row + (x0 + k), px, n, s16);
      }
      continue;
    }
    // 4-bit: pixels 2m and 2m + 1 come from byte m (low nibble first), or
    // mirrored from byte bytes_per_row - 1 - m (high nibble first). Each
    // chunk starts on a whole byte; an odd first pixel skips its partner.
    for (int k = k0; k < k1;) {
      const int first_byte = k >> 1;
      const int n = std::min(k1 - k, kChunk - (k & 1));
      const int bytes = ((k & 1) + n + 1) >> 1;
      if (!hflip) {
        for (int j = 0; j < bytes; ++j) {
          const std::uint8_t b = line[first_byte + j];
          px[2 * j] = b & 15;
          px[2 * j + 1] = static_cast<std::uint8_t>(b >> 4);
        }
      } else {
        for (int j = 0; j < bytes; ++j) {
          const std::uint8_t b = line[bytes_per_row - 1 - (first_byte + j)];
          px[2 * j] = static_cast<std::uint8_t>(b >> 4);
          px[2 * j + 1] = b & 15;
        }
      }
      lay_pixels(canvas_row + (x0 + k), px + (k & 1), n, s16);
      k += n;
    }
  }
}

}  // namespace cel
