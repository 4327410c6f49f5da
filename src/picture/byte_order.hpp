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

}  // namespace cel
