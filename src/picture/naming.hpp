// Picture names: the prefix every converter derives from its kind name and
// the three-digit picture number, both written into out_name.
#pragma once

#include "picture/state.hpp"

namespace cel {

// Writes "prefix" and "000.bmp" into out_name (prefix: five characters).
void set_name_prefix(State& st, const char* prefix);
// The same with the prefix taken from five characters of a kind name, at
// the positions given, capital letters lowered.
void set_kind_prefix(State& st, const char* kind_name, const int (&from)[5]);
// Writes picture number n into positions 5, 6 and 7 of out_name. On
// Windows a number past 999 takes four digits (positions 5 to 8) and the
// name ends after them.
void set_picture_number(State& st, int n);
// Highest picture number the name can carry (its first digit stays printable).
inline constexpr int kMaxPictureNumber = 7899;

}  // namespace cel
