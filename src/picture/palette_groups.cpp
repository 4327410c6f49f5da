// Palette group lists: 4-byte groups of two colour words each, copied into
// the palette until the first group whose second word is 0. That stop group
// is stored too but left in the input for the next reader (in the finale
// files it is the coded length of the cell block that follows). Colours the
// list does not supply stay 0xFFFF. A group cut off by the end of the input
// keeps 0xFF in its missing bytes and so never stops the list.
#include "picture/palette_groups.hpp"

#include <algorithm>
#include <iterator>

#include "picture/bmp.hpp"

namespace cel {

void load_palette_groups(State& st) {
  std::fill(std::begin(st.palette), std::end(st.palette), 0xFFFF);
  const std::int64_t list_at = st.in_fp.tell();
  for (int i = 0; i < 128; ++i) {
    std::uint8_t group[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    const std::int64_t at = st.in_fp.tell();
    const std::size_t got = st.in_fp.read(group, 4);
    if (tracing(st)) st.watcher->bytes_read(group, got, at);
    copy_colours(st, 2 * i, group, 2);
    if (group[2] == 0 && group[3] == 0) {
      st.in_fp.seek_cur(-4);
      break;
    }
  }
  // The groups before the stop group, or as many bytes as the list took.
  note_item(st, "palette group list", list_at, st.in_fp.tell() - list_at);
}

}  // namespace cel
