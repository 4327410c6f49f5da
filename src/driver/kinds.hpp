// The kind table: the 66 accepted data-file names in kind-index order, the
// family each belongs to, and the palette and cell-block offsets of the
// portrait files.
#pragma once

#include <cstdint>

namespace cel {

inline constexpr int kKindCount = 66;
extern const char* const kind_names[kKindCount];

struct PortraitOffsets {
  std::uint32_t portrait_palette_offset;
  std::uint32_t portrait_cells_offset;
};
extern const PortraitOffsets portrait_offsets[26];

enum class Family { Portraits, Morning, Option, CommandMenu, Finale, Background, Ending };
Family family_of(int kind);
const char* family_name(Family f);

// Kind index of an exact, upper-case name, or -1.
int find_kind(const char* name);

}  // namespace cel
