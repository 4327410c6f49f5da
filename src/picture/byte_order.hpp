// Byte order: the little-endian fields of the input and of the bitmap header.
#pragma once

#include <cstddef>
#include <cstdint>

#include "picture/state.hpp"

namespace cel {

// Two bytes, little-endian; a missing byte counts as -1 in the arithmetic.
std::uint16_t get_word(State& st);
// Four bytes, little-endian, of which only the first three count (24 bits).
std::int32_t get_long(State& st);
void put_word(std::uint8_t*& out, std::uint16_t w);
void put_long(std::uint8_t*& out, std::uint32_t v);
// Reads exactly n bytes or stops with "unexpected end of file".
void read_exact(State& st, void* dst, std::size_t n);
// Stops with "unexpected end of file" when fewer than n bytes are left from
// the position, telling a watcher first of the item the reader is in (what
// it is, its offset, the bytes it takes as far as is known), so that a front
// end can say where the file ends.
void need_bytes(State& st, std::int64_t n, const char* what, std::int64_t at, std::int64_t size);

}  // namespace cel
