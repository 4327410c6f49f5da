// The cores of a run's -j budget that no input is using: a run of fewer
// inputs than jobs has some from the start, and every worker that finds no
// input left gives its core back. Work of one input that can be split (the
// stripes of a sheet) borrows them for a while, so the run never has more
// threads busy than it was given.
#pragma once

#include <algorithm>
#include <atomic>

namespace kit {

class SpareCores {
 public:
  explicit SpareCores(int spare = 0) : spare_(std::max(0, spare)) {}
  SpareCores(const SpareCores&) = delete;
  SpareCores& operator=(const SpareCores&) = delete;

  // Up to `most` cores, as many as are spare now (perhaps none).
  int take(int most) {
    int have = spare_.load();
    for (;;) {
      const int n = std::min(have, most);
      if (n <= 0) return 0;
      if (spare_.compare_exchange_weak(have, have - n)) return n;
    }
  }
  void give(int n) {
    if (n > 0) spare_.fetch_add(n);
  }

 private:
  std::atomic<int> spare_;
};

}  // namespace kit
