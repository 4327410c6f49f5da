// Letter case of the names: kind names are upper-case ASCII, picture and
// folder names lower-case. Only 'a'..'z' and 'A'..'Z' change; every other
// byte (digits, '_', bytes above 127) stays as it is, whatever the locale.
#pragma once

#include <string>
#include <string_view>

namespace cel {

constexpr char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

inline std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_upper(c);
  return out;
}
inline std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

// The kind name a command-line argument or a file name stands for: cut at
// its first '.', upper-cased, held whole however long ("d_plbaro.cvt" ->
// "D_PLBARO"). Look it up with find_kind.
inline std::string kind_name_of(std::string_view name) {
  return ascii_upper(name.substr(0, name.find('.')));
}

}  // namespace cel
