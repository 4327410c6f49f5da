// The bitmap file.
//
// Every picture is an uncompressed 8-bit bitmap with the 40-byte info header,
// a 256-entry colour table and rows of exactly canvas_w bytes, bottom row
// first. Colours are 5-5-5 words (red in the low bits); each channel value v
// becomes the byte 8 * v.
#include "picture/bmp.hpp"

#include <bit>
#include <cstring>

#include "picture/byte_order.hpp"
#include "picture/fault.hpp"

namespace cel {

void colour_entry(std::uint16_t w, std::uint8_t out[4]) {
  out[0] = static_cast<std::uint8_t>((w & 0x7C00) >> 7);
  out[1] = static_cast<std::uint8_t>((w & 0x03E0) >> 2);
  out[2] = static_cast<std::uint8_t>((w & 0x001F) << 3);
  out[3] = 0;
}

void copy_colours(State& st, int first, const std::uint8_t* bytes, int count) {
  for (int i = 0; i < count; ++i) {
    st.palette[first + i] = static_cast<std::uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  }
  if (tracing(st)) st.watcher->palette_copied(first, bytes, count);
}

void read_colours(State& st, int count) {
  std::uint8_t bytes[512];
  read_exact(st, bytes, static_cast<std::size_t>(2 * count));
  copy_colours(st, 0, bytes, count);
}

void create_picture(State& st) {
  if (!st.out_fp.create(st.out_name)) fail(FaultKind::Create, st.out_name);
}

void begin_bmp(State& st) {
  if (st.canvas_w < 0 || st.canvas_h < 0) fail_format(st);
  std::uint8_t head[Canvas::kHeaderBytes];
  std::uint8_t* p = head;
  const std::int32_t w = st.canvas_w;
  const std::int32_t h = st.canvas_h;
  *p++ = 'B';
  *p++ = 'M';
  put_long(p, static_cast<std::uint32_t>(w * h + 1078));
  put_long(p, 0);
  put_long(p, 1078);
  put_long(p, 40);
  put_long(p, static_cast<std::uint32_t>(w));
  put_long(p, static_cast<std::uint32_t>(h));
  put_word(p, 1);
  put_word(p, 8);
  for (std::uint32_t v : {0u, 0u, 0u, 0u, 256u, 0u}) put_long(p, v);
  // The colour table: the entry of each word as one 32-bit value (blue in
  // its low byte), in a loop the compiler can take eight entries at a time.
  std::uint32_t entries[256];
  for (int i = 0; i < 256; ++i) {
    const std::uint32_t c = st.palette[i];
    entries[i] = ((c & 0x7C00) >> 7) | ((c & 0x03E0) << 6) | ((c & 0x001F) << 19);
  }
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(p, entries, sizeof entries);
  } else {
    for (const std::uint32_t e : entries) put_long(p, e);
  }
  st.out_fp.begin(head, w, h);
}

void close_picture(State& st) { st.out_fp.close(); }

}  // namespace cel
