// The deflate backend of the PNG writers: zlib streams of a whole buffer
// and the CRC of PNG chunks. CMake builds one of two: libdeflate where it
// is packaged (faster, and it needs the whole input at once, which suits a
// picture held whole), zlib where it is not (Windows). PNG framing and row
// filters do not depend on which (png_format.hpp, png_filter.hpp).
#pragma once

#include <cstddef>
#include <cstdint>

namespace kit {

// The CRC-32 of PNG chunks (and of zlib's gzip), continued from `crc`.
std::uint32_t crc32(std::uint32_t crc, const std::uint8_t* data, std::size_t n);

class WholeDeflater {
 public:
  // Level 1 (fastest) to 12 (smallest); a backend with fewer levels takes
  // its nearest. Throws std::bad_alloc.
  explicit WholeDeflater(int level);
  ~WholeDeflater();
  WholeDeflater(const WholeDeflater&) = delete;
  WholeDeflater& operator=(const WholeDeflater&) = delete;

  // Room that a zlib stream of n bytes always fits in.
  std::size_t bound(std::size_t n) const;
  // The zlib stream of the n bytes at `in`, written at `out` (room bytes,
  // at least bound(n)); returns its size. Throws std::bad_alloc.
  std::size_t compress(const std::uint8_t* in, std::size_t n, std::uint8_t* out, std::size_t room);

  // The backend's name, for messages and tests ("libdeflate" or "zlib").
  static const char* backend();

 private:
  void* state_ = nullptr;
};

}  // namespace kit
