// The pixel kernels, one set per instruction-set level.
//
// portable: sixteen pixels at a time with SSE2 where the compiler targets
//   it (every x86-64 processor), one at a time elsewhere.
// avx2: thirty-two at a time. A row's last step overlaps the one before it
//   instead of finishing pixel by pixel: laying a pixel twice gives what
//   laying it once gave, since the canvas byte a zero leaves is the one the
//   first pass left, and any other value is written the same both times.
// avx512: sixty-four at a time, the row's end cut off by a mask, so that no
//   row needs a step of another width; the mask also keeps the loads of a
//   row's end from reading past it.
//
// The wide sets are compiled for their level function by function (the
// target attribute) rather than file by file, so that nothing shared with
// the rest of the program (an inline function, a template) is ever built
// for a level the processor may lack; they are only called after the
// processor said it runs them.
#include "picture/pixel_kernels.hpp"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#define CEL_X86 1
#include <immintrin.h>
#else
#define CEL_X86 0
#endif

namespace cel {

namespace {

inline void lay_one(std::uint8_t* dst, std::uint8_t v, std::uint8_t shift) {
  if (v != 0) *dst = static_cast<std::uint8_t>(v + shift);
}
inline std::uint8_t low(std::uint8_t b) { return static_cast<std::uint8_t>(b & 15); }
inline std::uint8_t high(std::uint8_t b) { return static_cast<std::uint8_t>(b >> 4); }

// ---- portable --------------------------------------------------------------

namespace portable {

#if defined(__SSE2__)
using V = __m128i;
inline V load16(const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const V*>(p)); }
inline V load8(const std::uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const V*>(p)); }
inline V blend(V v, V add, V d) {
  const V keep = _mm_cmpeq_epi8(v, _mm_setzero_si128());
  return _mm_or_si128(_mm_and_si128(keep, d), _mm_andnot_si128(keep, _mm_add_epi8(v, add)));
}
inline void lay16(std::uint8_t* dst, V v, V add) {
  _mm_storeu_si128(reinterpret_cast<V*>(dst), blend(v, add, load16(dst)));
}
// The eight pixels at dst, from the low half of v.
inline void lay8(std::uint8_t* dst, V v, V add) { _mm_storel_epi64(reinterpret_cast<V*>(dst), blend(v, add, load8(dst))); }
// The sixteen bytes in the opposite order.
inline V reversed(V v) {
  v = _mm_shuffle_epi32(v, _MM_SHUFFLE(0, 1, 2, 3));
  v = _mm_shufflelo_epi16(v, _MM_SHUFFLE(2, 3, 0, 1));
  v = _mm_shufflehi_epi16(v, _MM_SHUFFLE(2, 3, 0, 1));
  return _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
}
inline V low_nibbles(V v) { return _mm_and_si128(v, _mm_set1_epi8(15)); }
inline V high_nibbles(V v) { return _mm_and_si128(_mm_srli_epi16(v, 4), _mm_set1_epi8(15)); }
#endif

// Pixel j of the row is src[j]; n pixels.
void row8(std::uint8_t* dst, const std::uint8_t* src, int n, std::uint8_t shift) {
  int k = 0;
#if defined(__SSE2__)
  const V add = _mm_set1_epi8(static_cast<char>(shift));
  for (; k + 16 <= n; k += 16) lay16(dst + k, load16(src + k), add);
  if (k + 8 <= n) {
    lay8(dst + k, load8(src + k), add);
    k += 8;
  }
#endif
  for (; k < n; ++k) lay_one(dst + k, src[k], shift);
}

// Pixel j of the row is last[-j]; n pixels.
void row8_mirrored(std::uint8_t* dst, const std::uint8_t* last, int n, std::uint8_t shift) {
  int k = 0;
#if defined(__SSE2__)
  const V add = _mm_set1_epi8(static_cast<char>(shift));
  for (; k + 16 <= n; k += 16) lay16(dst + k, reversed(load16(last - k - 15)), add);
  if (k + 8 <= n) {
    // Eight bytes load into the low half and come out reversed in the high one.
    lay8(dst + k, _mm_unpackhi_epi64(reversed(load8(last - k - 7)), _mm_setzero_si128()), add);
    k += 8;
  }
#endif
  for (; k < n; ++k) lay_one(dst + k, last[-k], shift);
}

// Pixels k0 .. k1 - 1 of a 4-bit row, pixel k0 at `at`.
void row4(std::uint8_t* at, const std::uint8_t* src, int k0, int k1, std::uint8_t shift) {
  int k = k0;
  if (k & 1) {
    lay_one(at, high(src[k >> 1]), shift);
    ++k;
  }
#if defined(__SSE2__)
  const V add = _mm_set1_epi8(static_cast<char>(shift));
  for (; k + 32 <= k1; k += 32) {
    const V b = load16(src + (k >> 1));
    const V lo = low_nibbles(b), hi = high_nibbles(b);
    lay16(at + (k - k0), _mm_unpacklo_epi8(lo, hi), add);
    lay16(at + (k - k0 + 16), _mm_unpackhi_epi8(lo, hi), add);
  }
  if (k + 16 <= k1) {
    const V b = load8(src + (k >> 1));
    lay16(at + (k - k0), _mm_unpacklo_epi8(low_nibbles(b), high_nibbles(b)), add);
    k += 16;
  }
#endif
  for (; k < k1; ++k) {
    const std::uint8_t b = src[k >> 1];
    lay_one(at + (k - k0), (k & 1) ? high(b) : low(b), shift);
  }
}

// Pixels k0 .. k1 - 1 of a mirrored 4-bit row whose last byte is `last`.
void row4_mirrored(std::uint8_t* at, const std::uint8_t* last, int k0, int k1, std::uint8_t shift) {
  int k = k0;
  if (k & 1) {
    lay_one(at, low(last[-(k >> 1)]), shift);
    ++k;
  }
#if defined(__SSE2__)
  const V add = _mm_set1_epi8(static_cast<char>(shift));
  for (; k + 32 <= k1; k += 32) {
    const V b = reversed(load16(last - (k >> 1) - 15));
    const V lo = low_nibbles(b), hi = high_nibbles(b);
    lay16(at + (k - k0), _mm_unpacklo_epi8(hi, lo), add);
    lay16(at + (k - k0 + 16), _mm_unpackhi_epi8(hi, lo), add);
  }
  if (k + 16 <= k1) {
    const V b = reversed(load8(last - (k >> 1) - 7));  // in the high half
    lay16(at + (k - k0), _mm_unpackhi_epi8(high_nibbles(b), low_nibbles(b)), add);
    k += 16;
  }
#endif
  for (; k < k1; ++k) {
    const std::uint8_t b = last[-(k >> 1)];
    lay_one(at + (k - k0), (k & 1) ? low(b) : high(b), shift);
  }
}

void plain8(std::uint8_t* dst, std::ptrdiff_t dst_step, const std::uint8_t* src, std::ptrdiff_t src_step, int rows,
            int k0, int k1, std::uint8_t shift) {
  for (int r = 0; r < rows; ++r, dst += dst_step, src += src_step) row8(dst, src + k0, k1 - k0, shift);
}
void mirrored8(std::uint8_t* dst, std::ptrdiff_t dst_step, const std::uint8_t* src, std::ptrdiff_t src_step,
               int rows, int k0, int k1, std::uint8_t shift) {
  for (int r = 0; r < rows; ++r, dst += dst_step, src += src_step) row8_mirrored(dst, src - k0, k1 - k0, shift);
}
void plain4(std::uint8_t* dst, std::ptrdiff_t dst_step, const std::uint8_t* src, std::ptrdiff_t src_step, int rows,
            int k0, int k1, std::uint8_t shift) {
  for (int r = 0; r < rows; ++r, dst += dst_step, src += src_step) row4(dst, src, k0, k1, shift);
}
void mirrored4(std::uint8_t* dst, std::ptrdiff_t dst_step, const std::uint8_t* src, std::ptrdiff_t src_step,
               int rows, int k0, int k1, std::uint8_t shift) {
  for (int r = 0; r < rows; ++r, dst += dst_step, src += src_step) row4_mirrored(dst, src, k0, k1, shift);
}
void clear(std::uint8_t* dst, std::size_t n) { std::memset(dst, 0, n); }

}  // namespace portable

constexpr PixelKernels kPortable{"portable", portable::plain8, portable::mirrored8, portable::plain4,
                                 portable::mirrored4, portable::clear};

#if CEL_X86

// ---- avx2 --------------------------------------------------------------------

#define CEL_AVX2 __attribute__((target("avx2")))

namespace avx2 {

using Y = __m256i;
using X = __m128i;

CEL_AVX2 inline Y load32(const std::uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const Y*>(p)); }
CEL_AVX2 inline X load16(const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const X*>(p)); }
CEL_AVX2 inline X load8(const std::uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const X*>(p)); }
CEL_AVX2 inline X load4(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return _mm_cvtsi32_si128(static_cast<int>(v));
}
CEL_AVX2 inline void lay32(std::uint8_t* dst, Y v, Y add) {
  const Y keep = _mm256_cmpeq_epi8(v, _mm256_setzero_si256());
  _mm256_storeu_si256(reinterpret_cast<Y*>(dst), _mm256_blendv_epi8(_mm256_add_epi8(v, add), load32(dst), keep));
}
CEL_AVX2 inline void lay16(std::uint8_t* dst, X v, X add) {
  const X keep = _mm_cmpeq_epi8(v, _mm_setzero_si128());
  _mm_storeu_si128(reinterpret_cast<X*>(dst), _mm_blendv_epi8(_mm_add_epi8(v, add), load16(dst), keep));
}
// The eight pixels at dst, from the low half of v.
CEL_AVX2 inline void lay8(std::uint8_t* dst, X v, X add) {
  const X keep = _mm_cmpeq_epi8(v, _mm_setzero_si128());
  _mm_storel_epi64(reinterpret_cast<X*>(dst), _mm_blendv_epi8(_mm_add_epi8(v, add), load8(dst), keep));
}
// Bytes in the opposite order: all 32, all 16, the low 8 and the low 4.
CEL_AVX2 inline Y reversed32(Y v) {
  const Y r = _mm256_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0,
                               15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
  return _mm256_permute4x64_epi64(_mm256_shuffle_epi8(v, r), 0x4E);
}
CEL_AVX2 inline X reversed16(X v) {
  return _mm_shuffle_epi8(v, _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0));
}
CEL_AVX2 inline X reversed8(X v) {
  return _mm_shuffle_epi8(v, _mm_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, -1, -1, -1, -1, -1, -1, -1, -1));
}
CEL_AVX2 inline X reversed4(X v) {
  return _mm_shuffle_epi8(v, _mm_setr_epi8(3, 2, 1, 0, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1));
}
// 4-bit bytes widened to two pixels each, in row order: the low nibble
// first (plain rows) or the high one (mirrored rows, bytes already reversed).
CEL_AVX2 inline Y pixels32(X bytes, bool high_first) {
  const Y w = _mm256_cvtepu8_epi16(bytes);
  const Y lo = _mm256_and_si256(w, _mm256_set1_epi16(15));
  const Y hi = _mm256_srli_epi16(w, 4);
  return high_first ? _mm256_or_si256(hi, _mm256_slli_epi16(lo, 8)) : _mm256_or_si256(lo, _mm256_slli_epi16(hi, 8));
}
CEL_AVX2 inline X pixels16(X bytes, bool high_first) {
  const X w = _mm_cvtepu8_epi16(bytes);
  const X lo = _mm_and_si128(w, _mm_set1_epi16(15));
  const X hi = _mm_srli_epi16(w, 4);
  return high_first ? _mm_or_si128(hi, _mm_slli_epi16(lo, 8)) : _mm_or_si128(lo, _mm_slli_epi16(hi, 8));
}

// The four ways a row's pixels come from its source bytes, for steps():
// pixels j .. j + 31, j .. j + 15 and j .. j + 7 of the run as a vector,
// and pixel j alone.
struct Plain8 {
  const std::uint8_t* s;  // pixel j is s[j]
  CEL_AVX2 Y v32(int j) const { return load32(s + j); }
  CEL_AVX2 X v16(int j) const { return load16(s + j); }
  CEL_AVX2 X v8(int j) const { return load8(s + j); }
  std::uint8_t one(int j) const { return s[j]; }
};
struct Mirrored8 {
  const std::uint8_t* s;  // pixel j is s[-j]
  CEL_AVX2 Y v32(int j) const { return reversed32(load32(s - j - 31)); }
  CEL_AVX2 X v16(int j) const { return reversed16(load16(s - j - 15)); }
  CEL_AVX2 X v8(int j) const { return reversed8(load8(s - j - 7)); }
  std::uint8_t one(int j) const { return s[-j]; }
};
struct Plain4 {
  const std::uint8_t* s;  // pixel j (j even at a vector's start) is a nibble of s[j / 2]
  CEL_AVX2 Y v32(int j) const { return pixels32(load16(s + j / 2), false); }
  CEL_AVX2 X v16(int j) const { return pixels16(load8(s + j / 2), false); }
  CEL_AVX2 X v8(int j) const { return pixels16(load4(s + j / 2), false); }
  std::uint8_t one(int j) const { return (j & 1) ? high(s[j / 2]) : low(s[j / 2]); }
};
struct Mirrored4 {
  const std::uint8_t* s;  // pixel j is a nibble of s[-(j / 2)]
  CEL_AVX2 Y v32(int j) const { return pixels32(reversed16(load16(s - j / 2 - 15)), true); }
  CEL_AVX2 X v16(int j) const { return pixels16(reversed8(load8(s - j / 2 - 7)), true); }
  CEL_AVX2 X v8(int j) const { return pixels16(reversed4(load4(s - j / 2 - 3)), true); }
  std::uint8_t one(int j) const { return (j & 1) ? low(s[-(j / 2)]) : high(s[-(j / 2)]); }
};

// n pixels of a run onto dst: steps of 32, the last one overlapping; a run
// under 32 in one or two steps of 16 or of 8, and under 8 pixel by pixel.
template <typename Source>
CEL_AVX2 inline void steps(std::uint8_t* dst, int n, Y add, std::uint8_t shift, Source src) {
  const X add16 = _mm256_castsi256_si128(add);
  if (n >= 32) {
    for (int k = 0; k + 32 < n; k += 32) lay32(dst + k, src.v32(k), add);
    lay32(dst + n - 32, src.v32(n - 32), add);
  } else if (n >= 16) {
    lay16(dst, src.v16(0), add16);
    if (n > 16) lay16(dst + n - 16, src.v16(n - 16), add16);
  } else if (n >= 8) {
    lay8(dst, src.v8(0), add16);
    if (n > 8) lay8(dst + n - 8, src.v8(n - 8), add16);
  } else {
    for (int k = 0; k < n; ++k) lay_one(dst + k, src.one(k), shift);
  }
}

CEL_AVX2 void plain8(std::uint8_t* dst, std::ptrdiff_t dst_step, const std::uint8_t* src, std::ptrdiff_t src_step,
                     int rows, int k0, int k1, std::uint8_t shift) {
  const Y add = _mm256_set1_epi8(static_cast<char>(shift));
  for (int r = 0; r < rows; ++r, dst += dst_step, src += src_step) steps(dst, k1 - k0, add, shift, Plain8{src + k0});
}

CEL_AVX2 void mirrored8(std::uint8_t* dst, std::ptrdiff_t dst_step, const std::uint8_t* src, std::ptrdiff_t src_step,
                        int rows, int k0, int k1, std::uint8_t shift) {
  const Y add = _mm256_set1_epi8(static_cast<char>(shift));
  for (int r = 0; r < rows; ++r, dst += dst_step, src += src_step) {
    steps(dst, k1 - k0, add, shift, Mirrored8{src - k0});
  }
}

// The 4-bit rows: an odd first pixel and an odd last one alone, the even
// run between them in steps (a vector step must start on a byte).
CEL_AVX2 void plain4(std::uint8_t* dst, std::ptrdiff_t dst_step, const std::uint8_t* src, std::ptrdiff_t src_step,
                     int rows, int k0, int k1, std::uint8_t shift) {
  const Y add = _mm256_set1_epi8(static_cast<char>(shift));
  const int ka = (k0 + 1) & ~1;
  const int kb = k1 & ~1;
  for (int r = 0; r < rows; ++r, dst += dst_step, src += src_step) {
    if (ka > k0 && k0 < k1) lay_one(dst, high(src[k0 >> 1]), shift);
    if (kb > ka) steps(dst + (ka - k0), kb - ka, add, shift, Plain4{src + (ka >> 1)});
    if (kb < k1 && kb >= ka) lay_one(dst + (kb - k0), low(src[kb >> 1]), shift);
  }
}

CEL_AVX2 void mirrored4(std::uint8_t* dst, std::ptrdiff_t dst_step, const std::uint8_t* src, std::ptrdiff_t src_step,
                        int rows, int k0, int k1, std::uint8_t shift) {
  const Y add = _mm256_set1_epi8(static_cast<char>(shift));
  const int ka = (k0 + 1) & ~1;
  const int kb = k1 & ~1;
  for (int r = 0; r < rows; ++r, dst += dst_step, src += src_step) {
    if (ka > k0 && k0 < k1) lay_one(dst, low(src[-(k0 >> 1)]), shift);
    if (kb > ka) steps(dst + (ka - k0), kb - ka, add, shift, Mirrored4{src - (ka >> 1)});
    if (kb < k1 && kb >= ka) lay_one(dst + (kb - k0), high(src[-(kb >> 1)]), shift);
  }
}

// Vector stores of zeros, four at a time, the last one overlapping (a
// library memset may use a string instruction, which a profiler that
// counts instructions counts byte by byte).
CEL_AVX2 void clear(std::uint8_t* dst, std::size_t n) {
  if (n < 32) {
    std::memset(dst, 0, n);
    return;
  }
  const Y z = _mm256_setzero_si256();
  std::size_t k = 0;
  for (; k + 128 <= n; k += 128) {
    _mm256_storeu_si256(reinterpret_cast<Y*>(dst + k), z);
    _mm256_storeu_si256(reinterpret_cast<Y*>(dst + k + 32), z);
    _mm256_storeu_si256(reinterpret_cast<Y*>(dst + k + 64), z);
    _mm256_storeu_si256(reinterpret_cast<Y*>(dst + k + 96), z);
  }
  for (; k + 32 <= n; k += 32) _mm256_storeu_si256(reinterpret_cast<Y*>(dst + k), z);
  if (k < n) _mm256_storeu_si256(reinterpret_cast<Y*>(dst + n - 32), z);
}

}  // namespace avx2

constexpr PixelKernels kAvx2{"avx2", avx2::plain8, avx2::mirrored8, avx2::plain4, avx2::mirrored4, avx2::clear};

// ---- avx512 ------------------------------------------------------------------

#define CEL_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,avx2")))

namespace avx512 {

using Z = __m512i;
using Y = __m256i;

// The low n lanes of 64 (n >= 64: all of them).
CEL_AVX512 inline __mmask64 first(int n) { return n >= 64 ? ~0ull : (1ull << n) - 1; }
// Lays the lanes of v that `lanes` names.
CEL_AVX512 inline void lay(std::uint8_t* dst, Z v, Z add, __mmask64 lanes) {
  _mm512_mask_storeu_epi8(dst, _mm512_mask_test_epi8_mask(lanes, v, v), _mm512_add_epi8(v, add));
}
CEL_AVX512 inline Z reversed64(Z v) {
  // (The zero-masking forms, which GCC 12 compiles without a false warning
  // of an uninitialised value.)
  const Z r = _mm512_maskz_broadcast_i32x4(0xFFFF, _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0));
  const Z in_lanes = _mm512_shuffle_epi8(v, r);
  return _mm512_maskz_shuffle_i64x2(0xFF, in_lanes, in_lanes, _MM_SHUFFLE(0, 1, 2, 3));
}
CEL_AVX512 inline Y reversed32(Y v) {
  const Y r = _mm256_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0,
                               15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
  return _mm256_permute4x64_epi64(_mm256_shuffle_epi8(v, r), 0x4E);
}
CEL_AVX512 inline Z pixels64(Y bytes, bool high_first) {
  const Z w = _mm512_cvtepu8_epi16(bytes);
  const Z lo = _mm512_and_si512(w, _mm512_set1_epi16(15));
  const Z hi = _mm512_srli_epi16(w, 4);
  return high_first ? _mm512_or_si512(hi, _mm512_slli_epi16(lo, 8)) : _mm512_or_si512(lo, _mm512_slli_epi16(hi, 8));
}

CEL_AVX512 void plain8(std::uint8_t* dst, std::ptrdiff_t dst_step, const std::uint8_t* src, std::ptrdiff_t src_step,
                       int rows, int k0, int k1, std::uint8_t shift) {
  const Z add = _mm512_set1_epi8(static_cast<char>(shift));
  const int n = k1 - k0;
  for (int r = 0; r < rows; ++r, dst += dst_step, src += src_step) {
    const std::uint8_t* s = src + k0;
    for (int j = 0; j < n; j += 64) {
      const __mmask64 m = first(n - j);
      lay(dst + j, _mm512_maskz_loadu_epi8(m, s + j), add, m);
    }
  }
}

CEL_AVX512 void mirrored8(std::uint8_t* dst, std::ptrdiff_t dst_step, const std::uint8_t* src,
                          std::ptrdiff_t src_step, int rows, int k0, int k1, std::uint8_t shift) {
  const Z add = _mm512_set1_epi8(static_cast<char>(shift));
  const int n = k1 - k0;
  for (int r = 0; r < rows; ++r, dst += dst_step, src += src_step) {
    const std::uint8_t* s = src - k0;  // pixel j is s[-j]
    for (int j = 0; j < n; j += 64) {
      // Pixels j .. j + 63 are bytes s - j - 63 .. s - j reversed; a row's
      // end takes the top lanes of the load, the bottom ones after reversal.
      const int m = n - j < 64 ? n - j : 64;
      const __mmask64 top = ~0ull << (64 - m);
      const Z v = reversed64(_mm512_maskz_loadu_epi8(top, s - j - 63));
      lay(dst + j, v, add, first(m));
    }
  }
}

CEL_AVX512 void plain4(std::uint8_t* dst, std::ptrdiff_t dst_step, const std::uint8_t* src, std::ptrdiff_t src_step,
                       int rows, int k0, int k1, std::uint8_t shift) {
  const Z add = _mm512_set1_epi8(static_cast<char>(shift));
  const int ka = (k0 + 1) & ~1;
  for (int r = 0; r < rows; ++r, dst += dst_step, src += src_step) {
    if (ka > k0 && k0 < k1) lay_one(dst, high(src[k0 >> 1]), shift);
    const std::uint8_t* s = src + (ka >> 1);
    std::uint8_t* d = dst + (ka - k0);
    for (int j = 0; ka + j < k1; j += 64) {
      const int m = k1 - ka - j < 64 ? k1 - ka - j : 64;
      const __mmask32 bytes = static_cast<__mmask32>(first((m + 1) / 2));
      lay(d + j, pixels64(_mm256_maskz_loadu_epi8(bytes, s + j / 2), false), add, first(m));
    }
  }
}

CEL_AVX512 void mirrored4(std::uint8_t* dst, std::ptrdiff_t dst_step, const std::uint8_t* src,
                          std::ptrdiff_t src_step, int rows, int k0, int k1, std::uint8_t shift) {
  const Z add = _mm512_set1_epi8(static_cast<char>(shift));
  const int ka = (k0 + 1) & ~1;
  for (int r = 0; r < rows; ++r, dst += dst_step, src += src_step) {
    if (ka > k0 && k0 < k1) lay_one(dst, low(src[-(k0 >> 1)]), shift);
    const std::uint8_t* s = src - (ka >> 1);  // pixel ka + j: byte s[-(j / 2)]
    std::uint8_t* d = dst + (ka - k0);
    for (int j = 0; ka + j < k1; j += 64) {
      const int m = k1 - ka - j < 64 ? k1 - ka - j : 64;
      const int nb = (m + 1) / 2;
      const __mmask32 top = static_cast<__mmask32>(~0u << (32 - nb));
      const Y b = reversed32(_mm256_maskz_loadu_epi8(top, s - j / 2 - 31));
      lay(d + j, pixels64(b, true), add, first(m));
    }
  }
}

CEL_AVX512 void clear(std::uint8_t* dst, std::size_t n) {
  const Z z = _mm512_setzero_si512();
  std::size_t k = 0;
  for (; k + 256 <= n; k += 256) {
    _mm512_storeu_si512(dst + k, z);
    _mm512_storeu_si512(dst + k + 64, z);
    _mm512_storeu_si512(dst + k + 128, z);
    _mm512_storeu_si512(dst + k + 192, z);
  }
  for (; k < n; k += 64) _mm512_mask_storeu_epi8(dst + k, first(static_cast<int>(n - k < 64 ? n - k : 64)), z);
}

}  // namespace avx512

constexpr PixelKernels kAvx512{"avx512", avx512::plain8, avx512::mirrored8, avx512::plain4, avx512::mirrored4,
                               avx512::clear};

bool runs_avx2() { return __builtin_cpu_supports("avx2"); }
bool runs_avx512() {
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl");
}

#endif  // CEL_X86

// Narrowest first.
#if CEL_X86
constexpr const PixelKernels* kAll[] = {&kPortable, &kAvx2, &kAvx512};
#else
constexpr const PixelKernels* kAll[] = {&kPortable};
#endif

}  // namespace

const PixelKernels& pixel_kernels() {
#if CEL_X86
  if (runs_avx512()) return kAvx512;
  if (runs_avx2()) return kAvx2;
#endif
  return kPortable;
}

const PixelKernels* const* runnable_pixel_kernels(std::size_t& count) {
#if CEL_X86
  count = runs_avx512() ? 3 : runs_avx2() ? 2 : 1;
#else
  count = 1;
#endif
  return kAll;
}

}  // namespace cel
