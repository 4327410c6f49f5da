// The kind table: the 66 accepted data-file names in kind-index order, the
// family each belongs to, and the palette and cell-block offsets of the
// portrait files. The names and the families' runs of kinds are written down
// once, in kind_table.def; everything here is built from that list, and the
// checks below make sure the families cover the names exactly.
#pragma once

#include <cstdint>
#include <iterator>
#include <string_view>

namespace cel {

inline constexpr const char* kind_names[] = {
#define CEL_KIND(name) #name,
#include "format/kind_table.def"
#undef CEL_KIND
};
inline constexpr int kKindCount = static_cast<int>(std::size(kind_names));

enum class Family {
#define CEL_FAMILY(enumerator, short_name, display_name, first_kind, count) enumerator,
#include "format/kind_table.def"
#undef CEL_FAMILY
};

// One family: its first kind and the number of its kinds, the name shown to
// users ("portrait") and the short name of things made per family
// ("portraits": fuzz targets, seed folders).
struct FamilyEntry {
  Family family;
  const char* short_name;
  const char* name;
  int first_kind;
  int count;
  constexpr bool holds(int kind) const { return kind >= first_kind && kind < first_kind + count; }
};

inline constexpr FamilyEntry kFamilies[] = {
#define CEL_FAMILY(enumerator, short_name, display_name, first_kind, count) \
  {Family::enumerator, #short_name, display_name, first_kind, count},
#include "format/kind_table.def"
#undef CEL_FAMILY
};
inline constexpr int kFamilyCount = static_cast<int>(std::size(kFamilies));

constexpr const FamilyEntry& family_entry(Family f) { return kFamilies[static_cast<int>(f)]; }

// The family of a kind index (a valid one: 0 to kKindCount - 1).
constexpr Family family_of(int kind) {
  for (const FamilyEntry& f : kFamilies) {
    if (kind < f.first_kind + f.count) return f.family;
  }
  return kFamilies[kFamilyCount - 1].family;
}
constexpr const char* family_name(Family f) { return family_entry(f).name; }

// Kind index of an exact, upper-case name, or -1.
constexpr int find_kind(std::string_view name) {
  for (int i = 0; i < kKindCount; ++i) {
    if (name == kind_names[i]) return i;
  }
  return -1;
}

namespace detail {
constexpr bool families_cover_the_names() {
  int next = 0;
  for (int i = 0; i < kFamilyCount; ++i) {
    if (static_cast<int>(kFamilies[i].family) != i || kFamilies[i].first_kind != next || kFamilies[i].count < 1) {
      return false;
    }
    next += kFamilies[i].count;
  }
  return next == kKindCount;
}
}  // namespace detail
static_assert(detail::families_cover_the_names(), "the families must cover the kind names, in order, once");

// The two offset columns of the portrait kinds, by kind index.
struct PortraitOffsets {
  std::uint32_t portrait_palette_offset;
  std::uint32_t portrait_cells_offset;
};
inline constexpr PortraitOffsets portrait_offsets[] = {
    {63800, 66088},   {56880, 59772},   {43816, 46320}, {92232, 94688}, {66328, 69100},
    {78592, 81460},   {62884, 65776},   {40808, 43092}, {81364, 84256}, {61792, 64684},
    {54152, 56440},   {98272, 100560},  {44472, 47308}, {85248, 87536}, {91980, 94744},
    {60648, 63412},   {26436, 29208},   {72796, 76012}, {39304, 42072}, {48928, 52132},
    {75156, 78048},   {28324, 30780},   {120364, 123592}, {45684, 48448}, {35764, 38536},
    {87176, 89972},
};
static_assert(family_entry(Family::Portraits).first_kind == 0 &&
                  std::size(portrait_offsets) == static_cast<std::size_t>(family_entry(Family::Portraits).count),
              "one offset pair per portrait kind, indexed by kind");

}  // namespace cel
