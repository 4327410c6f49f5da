// `celkit info`: what a data file holds, learned by converting it with no
// files made: its kind and family, its size, and every picture with its size,
// frame origin, part count and page depth (4-bit or 8-bit texture pages;
// full-screen pictures are laid out from 8-bit pages without parts), and
// the items of the file's layout with their offsets and sizes, in file order.
#pragma once

#include <ostream>
#include <string>

namespace kit {

// Writes the report on `out` (text, or JSON when `json`); returns the exit
// code: 0 when the whole file converts, 1 otherwise (the report then names
// the failure). A file whose name is none of the 66 is reported on `err`.
int print_info(const std::string& path, bool json, std::ostream& out, std::ostream& err);

}  // namespace kit
