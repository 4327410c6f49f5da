// The kind table. The position of a name is its kind index; the family
// boundaries are fixed (portraits below 26, then the three single files,
// finale below 40, backgrounds below 54, endings for the rest).
#include "driver/kinds.hpp"

#include <cstring>

namespace cel {

// A name's position is its meaning: find_kind returns it, family_of compares it with fixed limits
// and portrait_offsets is indexed by it, so a name inserted in the middle shifts every later kind.
// Fewer than kKindCount names would leave null pointers at the end, which find_kind would hand to
// strcmp.
const char* const kind_names[kKindCount] = {
    "D_PLBARO", "D_PLDENU", "D_PLGOTA", "D_PLLEVI", "D_PLPORU", "D_PLSEDA", "D_PLWELO",
    "D_PLZUNI", "D_PLOLE",  "D_PLCIPA", "D_PLEVRA", "D_PLJOBE", "D_PLUXA",  "D_PLQUMA",
    "D_INBARO", "D_INDENU", "D_INGOTA", "D_INLEVI", "D_INPORU", "D_INSEDA", "D_INWELO",
    "D_INZUNI", "D_INOLE",  "D_INCIPA", "D_INEVRA", "D_INJOBE",
    "D_MORNIN", "D_OPTION", "D_SELCOM",
    "D_FINBAR", "D_FINDEN", "D_FINGOT", "D_FINLEV", "D_FINPOR", "D_FINSED", "D_FINWEL",
    "D_FINZUN", "D_FINOLE", "D_FINCIP", "D_FINEVR",
    "Z_BACK01", "Z_BACK02", "Z_BACK03", "Z_BACK04", "Z_BACK05", "Z_BACK06", "Z_BACK07",
    "Z_BACK08", "Z_BACK09", "Z_BACK10", "Z_BACK11", "Z_BACK12", "Z_BACK13", "Z_BACK14",
    "D_ENDBAR", "D_ENDDEN", "D_ENDGOT", "D_ENDLEV", "D_ENDPOR", "D_ENDSED", "D_ENDWEL",
    "D_ENDZUN", "D_ENDOLE", "D_ENDCIP", "D_ENDEVR", "D_ENDJOB",
};

// Entry k belongs to kind_names[k], so entry 14, {91980, 94744}, serves "D_INBARO". The second
// offset locates only the first cell block; convert_portraits finds later ones by reading on.
const PortraitOffsets portrait_offsets[26] = {
    {63800, 66088},   {56880, 59772},   {43816, 46320}, {92232, 94688}, {66328, 69100},
    {78592, 81460},   {62884, 65776},   {40808, 43092}, {81364, 84256}, {61792, 64684},
    {54152, 56440},   {98272, 100560},  {44472, 47308}, {85248, 87536}, {91980, 94744},
    {60648, 63412},   {26436, 29208},   {72796, 76012}, {39304, 42072}, {48928, 52132},
    {75156, 78048},   {28324, 30780},   {120364, 123592}, {45684, 48448}, {35764, 38536},
    {87176, 89972},
};

// The order of the tests matters, since each limit relies on the earlier ones having failed: 30
// passes by 26, 27 and 28 and stops at the test against 40. The range is not checked, so -1 gives
// Portraits and 66 gives Ending.
Family family_of(int kind) {
  if (kind < 26) return Family::Portraits;
  if (kind == 26) return Family::Morning;
  if (kind == 27) return Family::Option;
  if (kind == 28) return Family::CommandMenu;
  if (kind < 40) return Family::Finale;
  if (kind < 54) return Family::Background;
  return Family::Ending;
}

const char* family_name(Family f) {
  switch (f) {
    case Family::Portraits: return "portrait";
    case Family::Morning: return "morning screen";
    case Family::Option: return "option screen";
    case Family::CommandMenu: return "command menu";
    case Family::Finale: return "finale";
    case Family::Background: return "background";
    case Family::Ending: return "ending";
  }
  // Reached only when f holds a value that matches no enumerator, as a cast can produce.
  return "";
}

int find_kind(const char* name) {
  for (int i = 0; i < kKindCount; ++i) {
    if (std::strcmp(name, kind_names[i]) == 0) return i;
  }
  return -1;
}

}  // namespace cel
