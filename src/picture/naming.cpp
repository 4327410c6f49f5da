// Picture names: five characters of prefix, three of number, ".bmp".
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

void set_picture_number(State& st, int n) {
  // The first digit goes on past '9' for numbers of 1000 and more (':' for
  // 1000-1099); the limit keeps it a printable character.
  if (n < 0 || n > kMaxPictureNumber) fail_format(st);
  if (platform::names_are_restricted()) {
    // Where the file system refuses ':', '<', '>' and '?' (and ':' would
    // write into a stream of another file) and takes 'A' and 'a' as one,
    // the characters past '9' are no names to make: numbers from 1000 on
    // are written in four digits instead ("portr1000.bmp").
    std::snprintf(st.out_name + 5, kNameBytes - 5, n > 999 ? "%04d.bmp" : "%03d.bmp", n);
    return;
  }
  st.out_name[5] = static_cast<char>('0' + n / 100);
  st.out_name[6] = static_cast<char>('0' + (n % 100) / 10);
  st.out_name[7] = static_cast<char>('0' + n % 10);
}

}  // namespace cel
