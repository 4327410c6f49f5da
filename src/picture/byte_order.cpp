// Byte order.
//
// Input fields are little-endian. A long keeps only 24 bits: its fourth byte
// is read and dropped. At the end of the input a byte reads as -1 and takes
// part in the arithmetic as such, which makes every word or long read there
// recognisably odd (a long read past the end is always negative).
#include "picture/byte_order.hpp"

#include "picture/fault.hpp"

namespace cel {

std::uint16_t get_word(State& st) {
  const int c0 = st.in_fp.get_byte();
  const int c1 = st.in_fp.get_byte();
  return static_cast<std::uint16_t>(static_cast<unsigned>(c0) + 256u * (static_cast<unsigned>(c1) & 255u));
}

std::int32_t get_long(State& st) {
  const std::uint32_t c0 = static_cast<std::uint32_t>(st.in_fp.get_byte());
  const std::uint32_t c1 = static_cast<std::uint32_t>(st.in_fp.get_byte());
  const std::uint32_t c2 = static_cast<std::uint32_t>(st.in_fp.get_byte());
  st.in_fp.get_byte();  // the fourth byte does not count
  return static_cast<std::int32_t>(c0 + 256u * c1 + 65536u * c2);
}

void put_word(std::uint8_t*& out, std::uint16_t w) {
  *out++ = static_cast<std::uint8_t>(w & 0xFF);
  *out++ = static_cast<std::uint8_t>(w >> 8);
}

void put_long(std::uint8_t*& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) *out++ = static_cast<std::uint8_t>(v >> (8 * i));
}

void need_bytes(State& st, std::int64_t n, const char* what, std::int64_t at, std::int64_t size) {
  if (st.in_fp.remaining() >= n) return;
  note_item(st, what, at, size);
  fail_eof(st);
}

void read_exact(State& st, void* dst, std::size_t n) {
  const std::int64_t at = st.in_fp.tell();
  if (st.in_fp.read(dst, n) != n) fail_eof(st);
  if (tracing(st)) st.watcher->bytes_read(static_cast<const std::uint8_t*>(dst), n, at);
}

}  // namespace cel
