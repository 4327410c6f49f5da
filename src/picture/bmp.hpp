// The bitmap: colour words, the colour table and the life of one picture
// file (create, begin, close).
#pragma once

#include <cstdint>

#include "picture/state.hpp"

namespace cel {

// Colour-table entry (blue, green, red, 0) of a 5-5-5 colour word.
void colour_entry(std::uint16_t word, std::uint8_t out[4]);
// Reads `count` colour words (little-endian) into palette entries 0 on, or
// stops with "unexpected end of file".
void read_colours(State& st, int count);
// Copies `count` colour words stored at `bytes` into palette entries from `first` on.
void copy_colours(State& st, int first, const std::uint8_t* bytes, int count);
// Creates the canvas file under out_name, or stops with "file create error![name]".
void create_picture(State& st);
// Lays down the whole blank picture of canvas_w x canvas_h with the palette.
void begin_bmp(State& st);
// Finishes the canvas file and closes it.
void close_picture(State& st);

}  // namespace cel
