// Reproducible random bytes for test inputs, 0..max each, from a seed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace test {

inline std::vector<std::uint8_t> random_bytes(std::size_t n, std::uint32_t seed, int max = 255) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> d(0, max);
  std::vector<std::uint8_t> b(n);
  for (auto& x : b) x = static_cast<std::uint8_t>(d(rng));
  return b;
}

}  // namespace test
