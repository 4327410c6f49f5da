// PNG row filters: each row of the pixel data goes behind a filter byte
// that says how its bytes were predicted from the row above and the pixel
// to the left. The writers choose the filter per row here; the reader undoes
// it. Apart from the deflate backend, so the choice can change without it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kit::png {

enum Filter : std::uint8_t { kNone = 0, kSub = 1, kUp = 2, kAverage = 3, kPaeth = 4 };

// Sets of filters, one bit each.
inline constexpr unsigned kOnlyNone = 1u << kNone;
inline constexpr unsigned kAllFilters = 0x1F;

// The filters of `wanted` that can change anything in a picture of that
// size: nothing is above a single row nor left of a single column. None
// stays when nothing else does.
unsigned useful_filters(unsigned wanted, std::size_t width, std::size_t height);

// The n bytes of `row` filtered by `type` against `prev` (the row above,
// unfiltered; zeros above the first row), into out[0..n). bpp: bytes per
// pixel, at least 1.
void filter_row(Filter type, const std::uint8_t* row, const std::uint8_t* prev, std::size_t n, std::size_t bpp,
                std::uint8_t* out);
// Undoes filter `type` on the n bytes of `row` in place; false for a type
// that does not exist.
bool unfilter_row(std::uint8_t type, std::uint8_t* row, const std::uint8_t* prev, std::size_t n, std::size_t bpp);

// Rows one after the other, each behind the filter byte chosen for it: of
// the allowed filters, the one whose bytes, taken as signed, have the
// smallest sum of magnitudes (the lower filter number on a tie).
class RowFilter {
 public:
  RowFilter(std::size_t row_bytes, std::size_t bpp, unsigned allowed);
  // The filter byte and the filtered row: row_bytes + 1 bytes at `out`.
  void next(const std::uint8_t* row, std::uint8_t* out);

 private:
  std::size_t n_;
  std::size_t bpp_;
  unsigned allowed_;
  std::vector<std::uint8_t> prev_;   // the last row, unfiltered
  std::vector<std::uint8_t> best_;   // the best filtered row so far
  std::vector<std::uint8_t> trial_;  // the row being tried
};

}  // namespace kit::png
