// The input reader: bytes, block reads, seeks and tell as a stream gives
// them, across its window boundaries, on a file and in memory.
#include <gtest/gtest.h>

#include "picture/input.hpp"
#include "support/harness.hpp"

namespace {

using test::Bytes;

Bytes pattern(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  return b;
}

TEST(Input, FileAndMemoryReadAlike) {
  const Bytes data = pattern(3 * cel::Input::kWindow + 123);
  test::TempDir dir;
  dir.write("X.CVT", data);
  cel::Input file, mem;
  ASSERT_TRUE(file.open(dir.file("X.CVT")));
  mem.open_memory(data);
  for (cel::Input* in : {&file, &mem}) {
    EXPECT_EQ(in->size(), static_cast<std::int64_t>(data.size()));
    // Bytes across the first window boundary.
    ASSERT_TRUE(in->seek_set(cel::Input::kWindow - 2));
    EXPECT_EQ(in->get_byte(), data[cel::Input::kWindow - 2]);
    EXPECT_EQ(in->get_byte(), data[cel::Input::kWindow - 1]);
    EXPECT_EQ(in->get_byte(), data[cel::Input::kWindow]);
    // A block read larger than the window, from an odd place.
    Bytes block(2 * cel::Input::kWindow + 5);
    ASSERT_TRUE(in->seek_set(17));
    EXPECT_EQ(in->read(block.data(), block.size()), block.size());
    EXPECT_TRUE(std::equal(block.begin(), block.end(), data.begin() + 17));
    EXPECT_EQ(in->tell(), static_cast<std::int64_t>(17 + block.size()));
    // Backwards relative seek, then a short read at the end.
    ASSERT_TRUE(in->seek_cur(-4));
    EXPECT_EQ(in->get_byte(), data[17 + block.size() - 4]);
    ASSERT_TRUE(in->seek_set(static_cast<std::int64_t>(data.size()) - 3));
    Bytes tail(10);
    EXPECT_EQ(in->read(tail.data(), tail.size()), 3u);
    EXPECT_EQ(in->get_byte(), -1);
    // Past the end a byte is -1 and the position still moves by seeks.
    ASSERT_TRUE(in->seek_set(static_cast<std::int64_t>(data.size()) + 100));
    EXPECT_EQ(in->get_byte(), -1);
    EXPECT_EQ(in->remaining(), 0);
    EXPECT_FALSE(in->seek_set(-1));
    EXPECT_EQ(in->tell(), static_cast<std::int64_t>(data.size()) + 100);
  }
}

TEST(Input, MissingFileDoesNotOpen) {
  test::TempDir dir;
  cel::Input in;
  EXPECT_FALSE(in.open(dir.file("NONE.CVT")));
  EXPECT_FALSE(in.open(dir.path()));  // a folder is not a data file
}

}  // namespace
