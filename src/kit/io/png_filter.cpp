#include "kit/io/png_filter.hpp"

#include <cstdlib>
#include <cstring>

namespace kit::png {

namespace {

std::uint8_t paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
  return static_cast<std::uint8_t>(pb <= pc ? b : c);
}

std::size_t magnitude_sum(const std::uint8_t* p, std::size_t n) {
  std::size_t sum = 0;
  for (std::size_t i = 0; i < n; ++i) sum += p[i] < 128 ? p[i] : 256 - p[i];
  return sum;
}

}  // namespace

unsigned useful_filters(unsigned wanted, std::size_t width, std::size_t height) {
  unsigned f = wanted;
  if (height == 1) f &= ~((1u << kUp) | (1u << kAverage) | (1u << kPaeth));
  if (width == 1) f &= ~((1u << kSub) | (1u << kAverage) | (1u << kPaeth));
  return f == 0 ? kOnlyNone : f;
}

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
    prev_.assign(row_bytes, 0);
    trial_.resize(row_bytes);
  }
}

void RowFilter::next(const std::uint8_t* row, std::uint8_t* out) {
  if (allowed_ == kOnlyNone) {
    out[0] = kNone;
    std::memcpy(out + 1, row, n_);
    return;
  }
  std::size_t best_sum = 0;
  bool have = false;
  for (int f = kNone; f <= kPaeth; ++f) {
    if ((allowed_ & (1u << f)) == 0) continue;
    filter_row(static_cast<Filter>(f), row, prev_.data(), n_, bpp_, trial_.data());
    const std::size_t sum = magnitude_sum(trial_.data(), n_);
    if (!have || sum < best_sum) {
      best_sum = sum;
      out[0] = static_cast<std::uint8_t>(f);
      std::memcpy(out + 1, trial_.data(), n_);
      have = true;
    }
  }
  std::memcpy(prev_.data(), row, n_);
}

}  // namespace kit::png
