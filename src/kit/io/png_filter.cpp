/*
 * Applies and undoes the PNG row filters, and chooses a filter for each row by trying the allowed
 * ones and keeping the output with the smallest sum of magnitudes. RowFilter keeps the unfiltered
 * row from one call to the next as the row above, so one object serves one picture, with its rows
 * given in order. filter_row and unfilter_row keep no state and take the row above from the
 * caller.
 */
#include "kit/io/png_filter.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace kit::png {

namespace {

// The Paeth predictor of a (left), b (above) and c (above left): whichever
// is nearest to a + b - c, in that order on a tie.
inline int paeth(int a, int b, int c) {
  // These are the distances from a + b - c to a, b and c with the common terms cancelled. For a =
  // 10, b = 20, c = 12 the estimate is 18 and the distances are 8, 2 and 6, so b is returned.
  const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - c - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

std::size_t magnitude_sum(const std::uint8_t* p, std::size_t n) {
  std::size_t sum = 0;
  // Bytes count as signed differences: 255 stands for -1 and adds 1, while 128 adds the most, 128.
  for (std::size_t i = 0; i < n; ++i) sum += p[i] < 128 ? p[i] : 256 - p[i];
  return sum;
}

}  // namespace

// Drops filters that gain nothing without a neighbour. In a single row Up equals None and Paeth
// equals Sub; in a single column Sub equals None and Paeth equals Up. When nothing is left, as
// with only Up wanted for one row, the answer is None alone, so the result always names a filter.
unsigned useful_filters(unsigned wanted, std::size_t width, std::size_t height) {
  unsigned f = wanted;
  if (height == 1) f &= ~((1u << kUp) | (1u << kAverage) | (1u << kPaeth));
  if (width == 1) f &= ~((1u << kSub) | (1u << kAverage) | (1u << kPaeth));
  return f == 0 ? kOnlyNone : f;
}

// `prev` is the unfiltered row above, all zeros for the first row. `out` must not be `row`,
// because Sub, Average and Paeth still read earlier bytes of `row` after their results are
// written. Differences wrap modulo 256, which unfilter_row undoes by adding.
void filter_row(Filter type, const std::uint8_t* row, const std::uint8_t* prev, std::size_t n, std::size_t bpp,
                std::uint8_t* out) {
  switch (type) {
    case kNone:
      std::memcpy(out, row, n);
      return;
    case kSub:
      for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(row[i] - (i >= bpp ? row[i - bpp] : 0));
      return;
    case kUp:
      for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(row[i] - prev[i]);
      return;
    case kAverage:
      for (std::size_t i = 0; i < n; ++i) {
        const int left = i >= bpp ? row[i - bpp] : 0;
        // The sum is taken as int, so its ninth bit survives the halving: 200 and 101 give 150.
        out[i] = static_cast<std::uint8_t>(row[i] - ((left + prev[i]) >> 1));
      }
      return;
    case kPaeth:
      for (std::size_t i = 0; i < n; ++i) {
        const int left = i >= bpp ? row[i - bpp] : 0;
        const int corner = i >= bpp ? prev[i - bpp] : 0;
        out[i] = static_cast<std::uint8_t>(row[i] - paeth(left, prev[i], corner));
      }
      return;
  }
}

// Works in place from left to right, so the byte bpp back is already restored when it is read;
// `prev` must be restored too. An unknown type returns false and leaves the row untouched.
bool unfilter_row(std::uint8_t type, std::uint8_t* row, const std::uint8_t* prev, std::size_t n, std::size_t bpp) {
  switch (type) {
    case kNone:
      return true;
    case kSub:
      for (std::size_t i = bpp; i < n; ++i) row[i] = static_cast<std::uint8_t>(row[i] + row[i - bpp]);
      return true;
    case kUp:
      for (std::size_t i = 0; i < n; ++i) row[i] = static_cast<std::uint8_t>(row[i] + prev[i]);
      return true;
    case kAverage:
      for (std::size_t i = 0; i < n; ++i) {
        const int left = i >= bpp ? row[i - bpp] : 0;
        row[i] = static_cast<std::uint8_t>(row[i] + ((left + prev[i]) >> 1));
      }
      return true;
    case kPaeth:
      for (std::size_t i = 0; i < n; ++i) {
        const int left = i >= bpp ? row[i - bpp] : 0;
        const int corner = i >= bpp ? prev[i - bpp] : 0;
        row[i] = static_cast<std::uint8_t>(row[i] + paeth(left, prev[i], corner));
      }
      return true;
    default:
      return false;
  }
}

RowFilter::RowFilter(std::size_t row_bytes, std::size_t bpp, unsigned allowed)
    : n_(row_bytes), bpp_(bpp), allowed_(allowed) {
  if (allowed != kOnlyNone) {
    // The zeros stand for the missing row above the first one.
    prev_.assign(row_bytes, 0);
    best_.resize(row_bytes);
    trial_.resize(row_bytes);
  }
}

namespace {

// Filters `row` into `out`, predicting byte i by `first(i)` for the first
// pixel (nothing to its left) and by `rest(i)` after it, summing the
// magnitudes as it goes; stops as soon as the sum reaches `bound` (the row
// cannot win then). The sum, or `bound` when it stopped.
template <typename First, typename Rest>
std::size_t filter_and_sum(const std::uint8_t* row, std::size_t n, std::size_t bpp, std::size_t bound,
                           std::uint8_t* out, First first, Rest rest) {
  std::size_t sum = 0;
  std::size_t i = 0;
  for (const std::size_t k = std::min(bpp, n); i < k; ++i) {
    const auto v = static_cast<std::uint8_t>(row[i] - first(i));
    out[i] = v;
    sum += v < 128 ? v : 256 - v;
  }
  // The first pixel is summed in full before this test. On an early stop `out` is only partly
  // filled, which does no harm because next() takes a trial only when its sum is below the bound.
  if (sum >= bound) return bound;
  for (; i < n; ++i) {
    const auto v = static_cast<std::uint8_t>(row[i] - rest(i));
    out[i] = v;
    sum += v < 128 ? v : 256 - v;
    if (sum >= bound) return bound;
  }
  return sum;
}

}  // namespace

void RowFilter::next(const std::uint8_t* row, std::uint8_t* out) {
  if (allowed_ == kOnlyNone) {
    out[0] = kNone;
    std::memcpy(out + 1, row, n_);
    return;
  }
  // The best so far: none (the row itself) when allowed, else nothing yet.
  const std::size_t kNothing = static_cast<std::size_t>(-1);
  // The largest value, so when None is not allowed the first filter tried runs to its end and
  // wins. At least one filter must be allowed, or `best` would stay null.
  std::size_t best_sum = kNothing;
  const std::uint8_t* best = nullptr;
  std::uint8_t best_filter = kNone;
  if ((allowed_ & (1u << kNone)) != 0) {
    best_sum = magnitude_sum(row, n_);
    best = row;
  }
  const std::uint8_t* prev = prev_.data();
  const std::size_t bpp = bpp_;
  for (int f = kSub; f <= kPaeth; ++f) {
    if ((allowed_ & (1u << f)) == 0) continue;
    std::size_t sum = best_sum;
    std::uint8_t* t = trial_.data();
    auto none = [](std::size_t) { return 0; };
    switch (f) {
      case kSub:
        sum = filter_and_sum(row, n_, bpp, best_sum, t, none, [&](std::size_t i) { return row[i - bpp]; });
        break;
      case kUp: {
        auto up = [&](std::size_t i) { return prev[i]; };
        sum = filter_and_sum(row, n_, bpp, best_sum, t, up, up);
        break;
      }
      case kAverage:
        sum = filter_and_sum(row, n_, bpp, best_sum, t, [&](std::size_t i) { return prev[i] >> 1; },
                             [&](std::size_t i) { return (row[i - bpp] + prev[i]) >> 1; });
        break;
      default:
        // Paeth with nothing to the left predicts the byte above.
        sum = filter_and_sum(row, n_, bpp, best_sum, t, [&](std::size_t i) { return prev[i]; },
                             [&](std::size_t i) { return paeth(row[i - bpp], prev[i], prev[i - bpp]); });
        break;
    }
    // On a tie the earlier filter stays, so None wins over a Sub with the same sum.
    if (sum < best_sum) {
      best_sum = sum;
      best_filter = static_cast<std::uint8_t>(f);
      // Swapping keeps the winner without a copy and leaves the old buffer for the next trial.
      best_.swap(trial_);
      best = best_.data();
    }
  }
  out[0] = best_filter;
  std::memcpy(out + 1, best, n_);
  // The unfiltered row is kept, since the next row's predictions are made from original bytes, as
  // a reader will have them.
  std::memcpy(prev_.data(), row, n_);
}

}  // namespace kit::png
