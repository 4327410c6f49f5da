// Texture pages as the manifest and both directions see them: the file
// name of each page picture and the colours it carries. Export writes the
// pages with these; import reads the user's edits of them back by colour.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "kit/model/trace.hpp"

namespace kit {

// "pages/page000.png", "pages/page001.png", … in the order of first use.
std::string page_file_name(std::size_t number);

// The colours a page PNG carries: entry v is the colour value v shows in
// the first picture that used the page (v + 16 x its sub-palette).
ColourTable page_colour_table(const PageSnapshot& page);

}  // namespace kit
