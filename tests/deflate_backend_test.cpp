// The deflate backend this build was linked with (the tests are built once
// per backend the platform has): its zlib streams inflate to what was given
// at every level, within the room bound() promised, and its CRC is PNG's.
#include <gtest/gtest.h>

#include <zlib.h>

#include <string>
#include <vector>

#include "kit/io/deflate.hpp"
#include "support/random_bytes.hpp"

namespace {

std::vector<std::uint8_t> inflate_all(const std::uint8_t* data, std::size_t n, std::size_t expect) {
  std::vector<std::uint8_t> out(expect + 1);
  uLongf size = static_cast<uLongf>(out.size());
  if (uncompress(out.data(), &size, data, static_cast<uLong>(n)) != Z_OK) return {};
  out.resize(size);
  return out;
}

TEST(DeflateBackend, StreamsInflateToTheInputAtEveryLevel) {
  std::vector<std::uint8_t> runs(300000);
  for (std::size_t i = 0; i < runs.size(); ++i) runs[i] = static_cast<std::uint8_t>((i / 700) % 5);
  const std::vector<std::vector<std::uint8_t>> inputs = {
      {}, {42}, test::random_bytes(100000, 3), test::random_bytes(70000, 4, 3), runs};
  for (int level : {1, 5, 7, 9, 12}) {
    kit::WholeDeflater d(level);
    for (const auto& in : inputs) {
      const std::string what = std::string(kit::WholeDeflater::backend()) + " level " + std::to_string(level) +
                               ", " + std::to_string(in.size()) + " bytes";
      std::vector<std::uint8_t> out(d.bound(in.size()));
      const std::size_t n = d.compress(in.data(), in.size(), out.data(), out.size());
      ASSERT_LE(n, out.size()) << what;
      EXPECT_EQ(inflate_all(out.data(), n, in.size()), in) << what;
    }
  }
}

TEST(DeflateBackend, CompressesRepetitiveData) {
  std::vector<std::uint8_t> runs(200000, 9);
  kit::WholeDeflater d(5);
  std::vector<std::uint8_t> out(d.bound(runs.size()));
  EXPECT_LT(d.compress(runs.data(), runs.size(), out.data(), out.size()), 2000u);
}

TEST(DeflateBackend, CrcIsPngs) {
  const std::string check = "123456789";
  EXPECT_EQ(kit::crc32(0, reinterpret_cast<const std::uint8_t*>(check.data()), check.size()), 0xCBF43926u);
  // IEND's CRC, the same in every PNG file.
  const std::uint8_t iend[4] = {'I', 'E', 'N', 'D'};
  EXPECT_EQ(kit::crc32(0, iend, 4), 0xAE426082u);
  // Continued over two parts as over one.
  const std::vector<std::uint8_t> b = test::random_bytes(5000, 11);
  EXPECT_EQ(kit::crc32(kit::crc32(0, b.data(), 1234), b.data() + 1234, b.size() - 1234), kit::crc32(0, b.data(), b.size()));
}

}  // namespace
