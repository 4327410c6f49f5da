// Cell blocks: the compressed texture data.
//
// A block is a 24-bit coded length (in a 4-byte field) and coded data: groups
// of one flag byte, read from its least significant bit, and up to 8 items.
// An item is a literal byte, a ring copy (3..34 bytes from the 1024-byte
// ring, which starts cleared with its write position at 990), a near copy
// (2..5 bytes repeating a byte 0..15 positions back in the block's output) or
// a literal run (8..71 bytes). The output streams through unpack_buf into
// consecutive 16384-byte pages; a page is handed over only at a group
// boundary once 22528 bytes are waiting, so a block may end with more than a
// page still to hand over. The next item of the file starts at the next
// multiple of 4 from the start of the file.
//
// Traps: the coded length counts the flag bytes too, and is tested only after
// a complete item, so the last item is read in full even where it runs past
// the length. A byte missing from the input ends the conversion.
#include <cstring>

#include "picture/picture.hpp"

namespace cel {

namespace {

constexpr std::uint16_t kHandOffAt = 22528;
constexpr unsigned kRingStart = 990;

// Moves the first `count` bytes of unpack_buf to the next page.
void hand_to_page(State& st, const std::uint8_t* from, std::size_t count) {
  if (st.next_page < 0 || st.next_page >= kTexturePages) fail_format(st);
  std::uint8_t* to = st.page[static_cast<std::size_t>(st.next_page)];
  std::uint8_t high = 0;
  for (std::size_t i = 0; i < count; ++i) high |= from[i];
  std::memcpy(to, from, count);
  if (high & 0x80) st.packed4 = 1;
  ++st.next_page;
}

}  // namespace

void decode_cells(State& st) {
  if (st.in_fp.remaining() < 4) fail_eof(st);
  const std::int32_t coded_length = get_long(st);
  std::memset(st.lz_ring, 0, sizeof st.lz_ring);
  st.packed4 = 0;
  if (coded_length <= 0) return;

  Input& in = st.in_fp;
  std::uint8_t* const buf = st.unpack_buf();
  std::uint8_t* const ring = st.lz_ring;
  std::int32_t n = 0;
  unsigned out = 0;
  unsigned r = kRingStart;

  auto next = [&]() -> std::uint8_t {
    const int c = in.get_byte();
    if (c < 0) fail_eof(st);
    ++n;
    return static_cast<std::uint8_t>(c);
  };
  auto emit = [&](std::uint8_t x) {
    ring[r] = x;
    r = (r + 1) & 1023u;
    buf[out++] = x;
  };

  bool more = true;
  while (more) {
    const unsigned flags = next();
    for (int item = 0; item < 8; ++item) {
      const std::uint8_t c = next();
      if (((flags >> item) & 1u) == 0) {
        emit(c);
      } else if (c < 0x80) {
        unsigned p = (static_cast<unsigned>(c & 3u) << 8) | next();
        for (unsigned len = (c >> 2) + 3u; len > 0; --len) {
          emit(ring[p]);
          p = (p + 1) & 1023u;
        }
      } else if (c < 0xC0) {
        // A distance of 0 names the byte being produced; it yields 0.
        const unsigned d = c & 15u;
        for (unsigned len = ((c >> 4) & 3u) + 2u; len > 0; --len) {
          emit(d != 0 && out >= d ? buf[out - d] : 0);
        }
      } else {
        for (unsigned len = (c & 63u) + 8u; len > 0; --len) emit(next());
      }
      if (n >= coded_length) {
        more = false;
        break;
      }
    }
    if (more && out >= kHandOffAt) {
      hand_to_page(st, buf, kPageBytes);
      out -= static_cast<unsigned>(kPageBytes);
      std::memmove(buf, buf + kPageBytes, out);
    }
  }

  const std::uint8_t* rest = buf;
  while (out > kPageBytes) {
    hand_to_page(st, rest, kPageBytes);
    rest += kPageBytes;
    out -= static_cast<unsigned>(kPageBytes);
  }
  if (out > 0) hand_to_page(st, rest, out);

  const std::int64_t pos = in.tell();
  in.seek_set((pos + 3) & ~static_cast<std::int64_t>(3));
}

}  // namespace cel
