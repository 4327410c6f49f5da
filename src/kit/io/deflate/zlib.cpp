// The deflate backend on zlib: one deflate() call with all of the input and
// room for all of the output. Levels above zlib's 9 are 9.
#include <zlib.h>

#include <algorithm>
#include <limits>
#include <new>

#include "kit/io/deflate.hpp"

namespace kit {

std::uint32_t crc32(std::uint32_t crc, const std::uint8_t* data, std::size_t n) {
  // zlib's lengths are unsigned int: larger buffers go in parts.
  uLong c = crc;
  while (n > 0) {
    const uInt part = static_cast<uInt>(std::min<std::size_t>(n, std::numeric_limits<uInt>::max()));
    c = ::crc32(c, data, part);
    data += part;
    n -= part;
  }
  return static_cast<std::uint32_t>(c);
}

WholeDeflater::WholeDeflater(int level) {
  auto* z = new z_stream{};
  if (deflateInit(z, std::clamp(level, 1, 9)) != Z_OK) {
    delete z;
    throw std::bad_alloc();
  }
  state_ = z;
}

WholeDeflater::~WholeDeflater() {
  auto* z = static_cast<z_stream*>(state_);
  deflateEnd(z);
  delete z;
}

std::size_t WholeDeflater::bound(std::size_t n) const {
  // deflateBound of zlib's unsigned long: for any n, stored blocks of at
  // most 64 KiB with 5 bytes each, the zlib header and trailer, and zlib's
  // own margin.
  return n + (n >> 12) + (n >> 14) + (n >> 25) + 13 + 6 + 5 * (n / 65535 + 1);
}

std::size_t WholeDeflater::compress(const std::uint8_t* in, std::size_t n, std::uint8_t* out, std::size_t room) {
  auto* z = static_cast<z_stream*>(state_);
  if (deflateReset(z) != Z_OK) throw std::bad_alloc();
  z->next_in = const_cast<Bytef*>(in);
  z->next_out = out;
  std::size_t in_left = n;
  std::size_t out_left = room;
  constexpr std::size_t kPart = std::numeric_limits<uInt>::max();
  for (;;) {
    const uInt give = static_cast<uInt>(std::min(in_left, kPart));
    const uInt space = static_cast<uInt>(std::min(out_left, kPart));
    z->avail_in = give;
    z->avail_out = space;
    const int flush = in_left == give ? Z_FINISH : Z_NO_FLUSH;
    const int ret = deflate(z, flush);
    in_left -= give - z->avail_in;
    out_left -= space - z->avail_out;
    if (ret == Z_STREAM_END) break;
    if (ret != Z_OK && ret != Z_BUF_ERROR) throw std::bad_alloc();
    if (out_left == 0) throw std::bad_alloc();  // only when room is short of bound(n)
  }
  return room - out_left;
}

const char* WholeDeflater::backend() { return "zlib"; }

}  // namespace kit
