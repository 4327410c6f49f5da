// `celkit info`: what a data file holds, learned by converting it with no
// files made: its kind and family, its size, and every picture with its size,
// frame origin, part count and page depth (4-bit or 8-bit texture pages;
// full-screen pictures are laid out from 8-bit pages without parts), and
// the items of the file's layout with their offsets and sizes, in file order.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace kit {

// Writes the report of each file on `out`, one after another (text, or
// JSON when `json`: the object of the one file, or an array of objects for
// several); returns the exit code: 0 when every file converts whole, 1
// otherwise (the report then names the failure). A file whose name is none
// of the 66, or that cannot be read, is reported on `err` alone, in the
// form "celkit: PATH: reason".
// `kind` >= 0: every file is taken as that kind (--kind), whatever its name.
int print_info(const std::vector<std::string>& paths, bool json, std::ostream& out, std::ostream& err, int kind = -1);

}  // namespace kit
