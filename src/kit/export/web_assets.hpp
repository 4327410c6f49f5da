// The gallery's static files (page template, script, style from
// src/kit/export/web/), carried inside the program: the build turns each file into
// bytes of a generated source, so celkit needs nothing installed beside it.
#pragma once

#include <cstddef>
#include <string_view>

namespace kit::web {

struct Asset {
  std::string_view name;   // "gallery.js"
  std::string_view bytes;  // the file's content
};

extern const Asset assets[];
extern const std::size_t asset_count;

// The asset of that name; throws std::logic_error when the build left it out.
std::string_view asset(std::string_view name);

}  // namespace kit::web
