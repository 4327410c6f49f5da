// Texture pages as pictures of their own (`celkit export --pages`): each
// page that parts draw from, 128 x 128, as an indexed PNG whose indices are
// the page's pixel values. Editing a page is the conflict-free way to edit
// sprites: a page pixel is one file byte (or half byte), shown wherever a
// part draws it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "kit/trace.hpp"

namespace kit {

// "pages/page000.png", "pages/page001.png", … in the order of first use.
std::string page_file_name(std::size_t number);

// The colours a page PNG carries: entry v is the colour value v shows in
// the first picture that used the page (v + 16 x its sub-palette).
std::array<std::uint8_t, 1024> page_colour_table(const PageSnapshot& page);

class AtomicFile;

// Writes the page as an indexed PNG, value 0 transparent, into `file` (a
// temporary the caller puts in place).
void write_page_png(const PageSnapshot& page, AtomicFile& file);

}  // namespace kit
