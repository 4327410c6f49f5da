// Picture names: five characters of prefix, three (or four) of number, ".bmp".
#include "picture/naming.hpp"

#include <cstdio>
#include <cstring>

#include "format/ascii.hpp"
#include "picture/fault.hpp"
#include "platform/files.hpp"

namespace cel {

void set_name_prefix(State& st, const char* prefix) {
  std::memset(st.out_name, 0, sizeof st.out_name);
  std::memcpy(st.out_name, prefix, 5);
  std::memcpy(st.out_name + 5, "000.bmp", 8);
}

void set_kind_prefix(State& st, const char* kind_name, const int (&from)[5]) {
  char prefix[5];
  for (int i = 0; i < 5; ++i) prefix[i] = ascii_lower(kind_name[from[i]]);
  set_name_prefix(st, prefix);
}

namespace {

// The three characters of n (0 to 7899) with the first going on past '9'
// for numbers of 1000 and more (':' for 1000-1099, then ';', '<' ... 'A' ...
// 'a' ... '~'): the form of the names on systems that take them.
void extended_digits(char* at, int n) {
  at[0] = static_cast<char>('0' + n / 100);
  at[1] = static_cast<char>('0' + (n % 100) / 10);
  at[2] = static_cast<char>('0' + n % 10);
}

}  // namespace

void set_picture_number(State& st, int n) {
  if (n < 0 || n > kMaxPictureNumber) fail_format(st);
  if (st.numbers == PictureNumbers::FourDigits || platform::names_are_restricted()) {
    // The characters past '9' are no names for every system: Windows
    // refuses ':', '<', '>' and '?' (':' would write into a stream of
    // another file) and takes 'A' and 'a' as one. From 1000 on the number
    // takes four digits instead ("portr1000.bmp").
    std::snprintf(st.out_name + 5, kNameBytes - 5, n > 999 ? "%04d.bmp" : "%03d.bmp", n);
    return;
  }
  extended_digits(st.out_name + 5, n);
  std::memcpy(st.out_name + 8, ".bmp", 5);
}

std::string extended_name(std::string_view name) {
  // Five characters of prefix, four digits, ".bmp".
  constexpr std::size_t kFourDigitName = 5 + 4 + 4;
  if (name.size() != kFourDigitName || name.substr(9) != ".bmp") return std::string(name);
  int n = 0;
  for (std::size_t i = 5; i < 9; ++i) {
    if (name[i] < '0' || name[i] > '9') return std::string(name);
    n = n * 10 + (name[i] - '0');
  }
  if (n < 1000 || n > kMaxPictureNumber) return std::string(name);
  std::string out(name.substr(0, 5));
  char digits[3];
  extended_digits(digits, n);
  out.append(digits, 3);
  return out + ".bmp";
}

}  // namespace cel
