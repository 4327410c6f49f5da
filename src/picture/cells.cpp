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
#include "picture/cells.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <type_traits>

#include "picture/byte_order.hpp"
#include "picture/fault.hpp"

namespace cel {

namespace {

constexpr std::uint16_t kHandOffAt = 22528;
constexpr unsigned kRingStart = 990;

// Moves `count` bytes of unpack_buf, the block's output from `index` on, to
// the next page.
void hand_to_page(State& st, const std::uint8_t* from, std::size_t count, std::int64_t block_at, std::uint32_t index) {
  if (st.next_page < 0 || st.next_page >= kTexturePages) fail_format(st);
  std::uint8_t* to = st.page[static_cast<std::size_t>(st.next_page)];
  // Any byte with its top bit set marks 4-bit pages; eight bytes at a time.
  std::uint64_t high = 0;
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    std::uint64_t v;
    std::memcpy(&v, from + i, 8);
    high |= v;
  }
  for (; i < count; ++i) high |= from[i];
  high |= high >> 32;
  high |= high >> 16;
  high |= high >> 8;
  std::memcpy(to, from, count);
  if (tracing(st)) st.watcher->page_decoded(to, count, block_at, index);
  if (high & 0x80) st.packed4 = 1;
  ++st.next_page;
}

}  // namespace

void decode_cells(State& st) {
  const std::int64_t block_at = st.in_fp.tell();
  need_bytes(st, 4, "cell block head", block_at, 4);
  const std::int32_t coded_length = get_long(st);
  note_item(st, "cell block", block_at, 4 + static_cast<std::int64_t>(coded_length));
  std::memset(st.lz_ring, 0, sizeof st.lz_ring);
  st.packed4 = 0;
  if (coded_length <= 0) return;

  Input& in = st.in_fp;
  std::uint8_t* const buf = st.unpack_buf();
  unsigned out = 0;           // bytes waiting in unpack_buf
  std::uint32_t handed = 0;   // bytes already handed to pages

  // Repeats the output from `distance` bytes back, `len` times; a place
  // before the block's first byte reads 0. unpack_buf always holds the last
  // 1024 bytes of the block's output (a hand-off leaves at least 6144), so
  // it serves as the history for both kinds of copy.
  auto repeat = [&](unsigned distance, unsigned len) {
    std::uint8_t* to = buf + out;
    if (distance >= 16 && out >= distance) {
      // Sixteen bytes at a time: each step reads only bytes already final.
      // The last step may write up to 15 bytes past the copy, inside the
      // buffer (a group adds at most 568 bytes to fewer than 22528), where
      // the next output goes anyway.
      const std::uint8_t* from = to - distance;
      for (unsigned i = 0; i < len; i += 16) std::memcpy(to + i, from + i, 16);
    } else if (distance >= 8 && out >= distance) {
      // The same eight bytes at a time, up to 7 past the copy.
      const std::uint8_t* from = to - distance;
      for (unsigned i = 0; i < len; i += 8) std::memcpy(to + i, from + i, 8);
    } else if (out >= distance) {
      // Closer than eight the copy reads what it writes: it repeats its
      // first `distance` bytes. Those are spread over eight bytes (a run of
      // one byte, the usual case, is that byte eight times) and laid in
      // steps of the largest multiple of the distance up to eight, so that
      // each step starts the pattern over; like the copies above, the last
      // step may write up to 7 bytes past the copy.
      const std::uint8_t* from = to - distance;
      if constexpr (std::endian::native == std::endian::little) {
        std::uint64_t v;
        std::memcpy(&v, from, 8);
        v &= (std::uint64_t{1} << (8 * distance)) - 1;
        for (unsigned k = distance; k < 8; k *= 2) v |= v << (8 * k);
        const unsigned step = 8 - 8 % distance;
        for (unsigned i = 0; i < len; i += step) std::memcpy(to + i, &v, 8);
      } else {
        for (unsigned i = 0; i < len; ++i) to[i] = from[i];
      }
    } else {
      for (unsigned i = 0; i < len; ++i) to[i] = out + i >= distance ? buf[out + i - distance] : 0;
    }
    out += len;
  };

  // One group: a flag byte and up to 8 items, from a reader of the input
  // (byte(), bytes(dst, len) and count(), the bytes of the block read so
  // far). Returns false when the coded length is reached.
  //
  // The ring is not written byte by byte. Ring position p holds the latest
  // output byte t of the block with (990 + t) mod 1024 = p, or 0 if there is
  // none yet; for the byte being produced, that byte lies a fixed distance
  // back, (990 + produced - p) mod 1024 (1024 when that is 0). So a ring
  // copy is a copy from that distance back in unpack_buf, like a near copy;
  // the profile had the store into the ring for every byte as a good part of
  // the decoder's time. The ring is filled in once, at the end.
  //
  // `far` (a std::bool_constant) says that the group cannot reach the coded
  // length, its most bytes included: then no item needs the test.
  auto group = [&](auto& rd, auto far) -> bool {
    const unsigned flags = rd.byte();
    for (int item = 0; item < 8; ++item) {
      const std::uint8_t c = rd.byte();
      if (((flags >> item) & 1u) == 0) {
        buf[out++] = c;
      } else if (c < 0x80) {
        const unsigned p = (static_cast<unsigned>(c & 3u) << 8) | rd.byte();
        const unsigned r = (kRingStart + handed + out) & 1023u;
        const unsigned back = (r - p) & 1023u;
        repeat(back == 0 ? 1024u : back, (c >> 2) + 3u);
      } else if (c < 0xC0) {
        // A distance of 0 names the byte being produced; it yields 0.
        const unsigned d = c & 15u;
        const unsigned len = ((c >> 4) & 3u) + 2u;
        if (d == 0) {
          std::memset(buf + out, 0, len);
          out += len;
        } else {
          repeat(d, len);
        }
      } else {
        const unsigned len = (c & 63u) + 8u;
        rd.bytes(buf + out, len);
        out += len;
      }
      if (!far && rd.count() >= coded_length) return false;
    }
    return true;
  };
  // Input bytes straight from the reader's window, for a group that has all
  // it can need there (the profile had the window check of every byte read
  // as a good part of the decoder's time) ...
  struct Held {
    const std::uint8_t* p;
    const std::uint8_t* start;
    std::int32_t before;  // block bytes read before start
    std::uint8_t byte() { return *p++; }
    void bytes(std::uint8_t* dst, unsigned len) {
      std::memcpy(dst, p, len);
      p += len;
    }
    std::int32_t count() const { return before + static_cast<std::int32_t>(p - start); }
  };
  // ... and one at a time through it near the end of the window or of the
  // input, where a byte may be missing.
  struct OneByOne {
    Input& in;
    const State& st;
    std::int32_t n;
    std::uint8_t byte() {
      const int c = in.get_byte();
      if (c < 0) fail_eof(st);
      ++n;
      return static_cast<std::uint8_t>(c);
    }
    void bytes(std::uint8_t* dst, unsigned len) {
      for (unsigned i = 0; i < len; ++i) dst[i] = byte();
    }
    std::int32_t count() const { return n; }
  };
  // A flag byte and eight items of at most 72 bytes (a literal run).
  constexpr std::size_t kGroupMax = 1 + 8 * 72;

  std::int32_t n = 0;  // bytes of the block read
  bool more = true;
  while (more) {
    std::size_t available = 0;
    const std::uint8_t* at = in.peek(available);
    if (available >= kGroupMax) {
      Held rd{at, at, n};
      if (static_cast<std::int64_t>(n) + static_cast<std::int64_t>(kGroupMax) < coded_length) {
        more = group(rd, std::true_type{});
      } else {
        more = group(rd, std::false_type{});
      }
      in.advance(static_cast<std::size_t>(rd.p - at));
      n = rd.count();
    } else {
      OneByOne rd{in, st, n};
      more = group(rd, std::false_type{});
      n = rd.count();
    }
    if (more && out >= kHandOffAt) {
      hand_to_page(st, buf, kPageBytes, block_at, handed);
      out -= static_cast<unsigned>(kPageBytes);
      handed += static_cast<std::uint32_t>(kPageBytes);
      std::memmove(buf, buf + kPageBytes, out);
    }
  }

  // Leave the ring as a byte-by-byte decoder would: the last (up to) 1024
  // output bytes at their positions, the rest still clear.
  const unsigned kept = std::min(out, 1024u);
  for (unsigned j = out - kept; j < out; ++j) st.lz_ring[(kRingStart + handed + j) & 1023u] = buf[j];

  const std::uint8_t* rest = buf;
  while (out > kPageBytes) {
    hand_to_page(st, rest, kPageBytes, block_at, handed);
    rest += kPageBytes;
    handed += static_cast<std::uint32_t>(kPageBytes);
    out -= static_cast<unsigned>(kPageBytes);
  }
  if (out > 0) hand_to_page(st, rest, out, block_at, handed);

  const std::int64_t pos = in.tell();
  in.seek_set((pos + 3) & ~static_cast<std::int64_t>(3));
}

}  // namespace cel
