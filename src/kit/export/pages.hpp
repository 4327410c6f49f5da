// Texture pages as pictures of their own (`celkit export --pages`): each
// page that parts draw from, 128 x 128, as an indexed PNG whose indices are
// the page's pixel values. Editing a page is the conflict-free way to edit
// sprites: a page pixel is one file byte (or half byte), shown wherever a
// part draws it.
#pragma once

#include "kit/model/page_colours.hpp"

namespace kit {

class ByteSink;

// Writes the page as an indexed PNG, value 0 transparent, into `sink` (for
// a file, a temporary the caller puts in place).
void write_page_png(const PageSnapshot& page, ByteSink& sink);

}  // namespace kit
