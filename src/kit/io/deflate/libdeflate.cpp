// The deflate backend on libdeflate.
#include <libdeflate.h>

#include <new>

#include "kit/io/deflate.hpp"

namespace kit {

// Pass 0 first, then the last result, to checksum a buffer in parts.
std::uint32_t crc32(std::uint32_t crc, const std::uint8_t* data, std::size_t n) {
  return libdeflate_crc32(crc, data, n);
}

WholeDeflater::WholeDeflater(int level) {
  // Null comes back when memory runs out or libdeflate does not accept the level; both end as
  // bad_alloc.
  state_ = libdeflate_alloc_compressor(level);
  if (state_ == nullptr) throw std::bad_alloc();
}

WholeDeflater::~WholeDeflater() { libdeflate_free_compressor(static_cast<libdeflate_compressor*>(state_)); }

// Worst-case output size for n input bytes, zlib header and trailer included; give compress at
// least this much room.
std::size_t WholeDeflater::bound(std::size_t n) const {
  return libdeflate_zlib_compress_bound(static_cast<libdeflate_compressor*>(state_), n);
}

std::size_t WholeDeflater::compress(const std::uint8_t* in, std::size_t n, std::uint8_t* out, std::size_t room) {
  const std::size_t size = libdeflate_zlib_compress(static_cast<libdeflate_compressor*>(state_), in, n, out, room);
  if (size == 0) throw std::bad_alloc();  // only when room is short of bound(n)
  return size;
}

const char* WholeDeflater::backend() { return "libdeflate"; }

}  // namespace kit
