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

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "picture/fault.hpp"

namespace cel {

namespace {

// One part row onto its canvas row. The four ways a row can be stored (8-bit
// or 4-bit, as it is or mirrored) each have a loop of their own that takes
// sixteen or thirty-two source pixels at a time: the source bytes are
// loaded, turned around or split into nibbles in the vector registers, and
// laid with the transparency rule in the same pass, so no pixel is spelled
// out in a buffer first. The profile has the blitter as the bulk of a
// conversion's own work; a pixel at a time it was the branch and the store
// per pixel that cost. Pixels the wide loops leave (the row's last few, a
// 4-bit row's odd first pixel) go one at a time with the same rule.
//
// A value 0 leaves its canvas pixel as it was, any other value v becomes
// v + shift (mod 256). On a fresh row (Fresh: nothing drawn there yet, the
// canvas has not cleared it) a value 0 writes 0 instead, without reading
// the canvas.
template <bool Fresh>
inline void lay_one(std::uint8_t* dst, std::uint8_t v, std::uint8_t shift) {
  if (Fresh) *dst = v != 0 ? static_cast<std::uint8_t>(v + shift) : 0;
  else if (v != 0) *dst = static_cast<std::uint8_t>(v + shift);
}

#if defined(__SSE2__)
using V = __m128i;
inline V load16(const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const V*>(p)); }
template <bool Fresh>
inline void lay16(std::uint8_t* dst, V v, V add) {
  const V keep = _mm_cmpeq_epi8(v, _mm_setzero_si128());
  if (Fresh) {
    _mm_storeu_si128(reinterpret_cast<V*>(dst), _mm_andnot_si128(keep, _mm_add_epi8(v, add)));
    return;
  }
  const V d = load16(dst);
  _mm_storeu_si128(reinterpret_cast<V*>(dst),
                   _mm_or_si128(_mm_and_si128(keep, d), _mm_andnot_si128(keep, _mm_add_epi8(v, add))));
}
// The sixteen bytes in the opposite order.
inline V reversed(V v) {
  v = _mm_shuffle_epi32(v, _MM_SHUFFLE(0, 1, 2, 3));
  v = _mm_shufflelo_epi16(v, _MM_SHUFFLE(2, 3, 0, 1));
  v = _mm_shufflehi_epi16(v, _MM_SHUFFLE(2, 3, 0, 1));
  return _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
}
// The same for the eight pixels at dst, taken from the low half of v.
template <bool Fresh>
inline void lay8(std::uint8_t* dst, V v, V add) {
  const V keep = _mm_cmpeq_epi8(v, _mm_setzero_si128());
  if (Fresh) {
    _mm_storel_epi64(reinterpret_cast<V*>(dst), _mm_andnot_si128(keep, _mm_add_epi8(v, add)));
    return;
  }
  const V d = _mm_loadl_epi64(reinterpret_cast<const V*>(dst));
  _mm_storel_epi64(reinterpret_cast<V*>(dst),
                   _mm_or_si128(_mm_and_si128(keep, d), _mm_andnot_si128(keep, _mm_add_epi8(v, add))));
}
inline V load8(const std::uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const V*>(p)); }
inline V low_nibbles(V v) { return _mm_and_si128(v, _mm_set1_epi8(15)); }
inline V high_nibbles(V v) { return _mm_and_si128(_mm_srli_epi16(v, 4), _mm_set1_epi8(15)); }
#endif

// 8-bit, as stored: pixel k is source byte k.
template <bool Fresh>
void lay_row8(std::uint8_t* dst, const std::uint8_t* src, int n, std::uint8_t shift) {
  int k = 0;
#if defined(__SSE2__)
  const V add = _mm_set1_epi8(static_cast<char>(shift));
  for (; k + 16 <= n; k += 16) lay16<Fresh>(dst + k, load16(src + k), add);
  if (k + 8 <= n) {
    lay8<Fresh>(dst + k, load8(src + k), add);
    k += 8;
  }
#endif
  for (; k < n; ++k) lay_one<Fresh>(dst + k, src[k], shift);
}

// 8-bit, mirrored: pixel k is source byte last - k.
template <bool Fresh>
void lay_row8_mirrored(std::uint8_t* dst, const std::uint8_t* last, int n, std::uint8_t shift) {
  int k = 0;
#if defined(__SSE2__)
  const V add = _mm_set1_epi8(static_cast<char>(shift));
  for (; k + 16 <= n; k += 16) lay16<Fresh>(dst + k, reversed(load16(last - k - 15)), add);
  if (k + 8 <= n) {
    // Eight bytes load into the low half and come out reversed in the high one.
    lay8<Fresh>(dst + k, _mm_unpackhi_epi64(reversed(load8(last - k - 7)), _mm_setzero_si128()), add);
    k += 8;
  }
#endif
  for (; k < n; ++k) lay_one<Fresh>(dst + k, last[-k], shift);
}

// 4-bit: pixels k0 .. k1 - 1 of a row whose pixels 2m and 2m + 1 are the low
// and the high nibble of byte m; `at` is the canvas pixel of row pixel k0.
template <bool Fresh>
void lay_row4(std::uint8_t* at, const std::uint8_t* src, int k0, int k1, std::uint8_t shift) {
  int k = k0;
  if (k & 1) {
    lay_one<Fresh>(at + (k - k0), static_cast<std::uint8_t>(src[k >> 1] >> 4), shift);
    ++k;
  }
#if defined(__SSE2__)
  const V add = _mm_set1_epi8(static_cast<char>(shift));
  for (; k + 32 <= k1; k += 32) {
    const V b = load16(src + (k >> 1));
    const V lo = low_nibbles(b), hi = high_nibbles(b);
    lay16<Fresh>(at + (k - k0), _mm_unpacklo_epi8(lo, hi), add);
    lay16<Fresh>(at + (k - k0 + 16), _mm_unpackhi_epi8(lo, hi), add);
  }
  if (k + 16 <= k1) {
    const V b = load8(src + (k >> 1));
    lay16<Fresh>(at + (k - k0), _mm_unpacklo_epi8(low_nibbles(b), high_nibbles(b)), add);
    k += 16;
  }
#endif
  for (; k < k1; ++k) {
    const std::uint8_t b = src[k >> 1];
    lay_one<Fresh>(at + (k - k0), static_cast<std::uint8_t>((k & 1) ? b >> 4 : b & 15), shift);
  }
}

// 4-bit, mirrored: pixels 2m and 2m + 1 are the high and the low nibble of
// byte last - m.
template <bool Fresh>
void lay_row4_mirrored(std::uint8_t* at, const std::uint8_t* last, int k0, int k1, std::uint8_t shift) {
  int k = k0;
  if (k & 1) {
    lay_one<Fresh>(at + (k - k0), static_cast<std::uint8_t>(last[-(k >> 1)] & 15), shift);
    ++k;
  }
#if defined(__SSE2__)
  const V add = _mm_set1_epi8(static_cast<char>(shift));
  for (; k + 32 <= k1; k += 32) {
    const V b = reversed(load16(last - (k >> 1) - 15));
    const V lo = low_nibbles(b), hi = high_nibbles(b);
    lay16<Fresh>(at + (k - k0), _mm_unpacklo_epi8(hi, lo), add);
    lay16<Fresh>(at + (k - k0 + 16), _mm_unpackhi_epi8(hi, lo), add);
  }
  if (k + 16 <= k1) {
    const V b = reversed(load8(last - (k >> 1) - 7));  // in the high half
    lay16<Fresh>(at + (k - k0), _mm_unpackhi_epi8(high_nibbles(b), low_nibbles(b)), add);
    k += 16;
  }
#endif
  for (; k < k1; ++k) {
    const std::uint8_t b = last[-(k >> 1)];
    lay_one<Fresh>(at + (k - k0), static_cast<std::uint8_t>((k & 1) ? b & 15 : b >> 4), shift);
  }
}

// Row pixels k0 .. k1 - 1 onto the canvas from `at` on, whichever way the
// row is stored.
template <bool Fresh>
void lay_row(std::uint8_t* at, const std::uint8_t* line, int w, int bytes_per_row, int k0, int k1, bool four_bit,
             bool hflip, std::uint8_t shift) {
  if (!four_bit) {
    // Mirrored: pixel k is source column w - 1 - k.
    if (hflip) {
      lay_row8_mirrored<Fresh>(at, line + (w - 1 - k0), k1 - k0, shift);
    } else {
      lay_row8<Fresh>(at, line + k0, k1 - k0, shift);
    }
  } else if (hflip) {
    // 4-bit mirrored: the row's bytes from the right, high nibble first.
    lay_row4_mirrored<Fresh>(at, line + (bytes_per_row - 1), k0, k1, shift);
  } else {
    lay_row4<Fresh>(at, line, k0, k1, shift);
  }
}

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
    const int x0 = st.part_x;
    bool fresh = false;
    std::uint8_t* const canvas_row = canvas.row_to_draw(y, x0 + k0, x0 + k1, fresh);
    if (fresh) {
      lay_row<true>(canvas_row + (x0 + k0), line, w, bytes_per_row, k0, k1, four_bit, hflip, s16);
    } else {
      lay_row<false>(canvas_row + (x0 + k0), line, w, bytes_per_row, k0, k1, four_bit, hflip, s16);
    }
  }
}

}  // namespace cel
