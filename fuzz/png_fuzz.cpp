// Fuzz target: any bytes as an edited picture handed to celkit import, read
// by celkit's own PNG reader and by libpng. The reader must refuse what it
// cannot read with an error, never read or write outside its buffers or
// take memory beyond its picture limit, and be at least as strict as
// libpng: whatever it reads, libpng reads to the same indices, palette and
// colours. (It may refuse what libpng lets pass with a warning, such as a
// damaged CRC of an ancillary chunk or bytes after the pixel data.)
//
// Every chunk's CRC is made right before the bytes are read, so that
// mutations reach what lies behind the CRC check; the tests check the CRC
// itself.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <vector>

#include "kit/io/error.hpp"
#include "kit/io/png_read.hpp"
#include "support/png_reference.hpp"

namespace {

std::vector<std::uint8_t> with_crcs_made_right(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> b(data, data + size);
  std::size_t at = 8;
  while (size >= 12 && at <= size - 12) {
    const std::size_t length = (std::size_t{b[at]} << 24) | (std::size_t{b[at + 1]} << 16) | (std::size_t{b[at + 2]} << 8) | b[at + 3];
    if (length > size - at - 12) break;
    const auto crc = static_cast<std::uint32_t>(crc32(0, b.data() + at + 4, static_cast<uInt>(length + 4)));
    for (int i = 0; i < 4; ++i) b[at + 8 + length + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
    at += 12 + length;
  }
  return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> fixed = with_crcs_made_right(data, size);
  const std::span<const std::uint8_t> bytes(fixed);
  kit::PngImage ours;
  try {
    ours = kit::read_png(bytes);
  } catch (const kit::Error&) {
    return 0;
  }
  // Every index names a palette entry (the reader checks it).
  for (std::uint8_t i : ours.indices) {
    if (i >= ours.palette.size()) __builtin_trap();
  }
  const test::LibpngRead theirs = test::libpng_read(bytes);
  if (!theirs.ok) {
    std::fprintf(stderr, "read, but libpng refuses it: %s\n", theirs.message.c_str());
    __builtin_trap();
  }
  const kit::PngImage& t = theirs.image;
  if (ours.width != t.width || ours.height != t.height || ours.indexed != t.indexed) {
    std::fprintf(stderr, "a picture of another size or form than libpng's\n");
    __builtin_trap();
  }
  if (ours.palette != t.palette || ours.indices != t.indices || ours.rgba != t.rgba) {
    std::fprintf(stderr, "other pixels or palette than libpng's\n");
    __builtin_trap();
  }
  return 0;
}
