// Picture names: the prefix every converter derives from its kind name and
// the picture number, both written into out_name.
#pragma once

#include <string>
#include <string_view>

#include "picture/state.hpp"

namespace cel {

// Writes "prefix" and "000.bmp" into out_name (prefix: five characters).
void set_name_prefix(State& st, const char* prefix);
// The same with the prefix taken from five characters of a kind name, at
// the positions given, capital letters lowered.
void set_kind_prefix(State& st, const char* kind_name, const int (&from)[5]);
// Writes picture number n into positions 5, 6 and 7 of out_name. A number
// past 999 is written as st.numbers says: its first digit going on past
// '9', or in four digits (positions 5 to 8, the name ending after them).
void set_picture_number(State& st, int n);
// Highest picture number the name can carry (its first digit stays printable).
inline constexpr int kMaxPictureNumber = 7899;

// The name that a picture named with four digits ("portr1000.bmp") has where
// the first digit goes on past '9' ("portr:00.bmp"); any other name (a
// number below 1000, a picture named after its kind) as it is.
std::string extended_name(std::string_view four_digit_name);

}  // namespace cel
