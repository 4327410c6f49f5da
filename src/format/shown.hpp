// A name as it may be shown on a terminal or written to a log: the one
// function both programs pass every name they print through (celdump the
// argument it could not take, celkit every path and file name in its
// messages, progress line, summary and info).
//
// A file name may hold any byte but '/' and NUL. Control characters (C0,
// DEL, and C1, in UTF-8 or as the bytes 0x80-0x9F outside UTF-8: a lone
// 0x9B is CSI to a terminal taking 8-bit controls) and the characters that
// change the direction of text (the bidirectional embeddings, overrides and
// isolates, the marks) would act on the terminal instead of being seen:
// each is shown as an escape, "\x1b" for a byte, "\u202e" for a character,
// and a backslash as "\\", so what is shown is readable and tells the name
// apart from any other. Every other character, and every other byte (as
// celdump has always printed a name's high bytes), is left as it is.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace cel {

namespace detail {

// The character of a valid UTF-8 sequence at s[i] (shortest form, no
// surrogates), with its length in `n`; -1 when the bytes are no such
// sequence.
inline long utf8_at(std::string_view s, std::size_t i, std::size_t& n) {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  const std::uint8_t b = byte(i);
  long c = 0;
  long least = 0;
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2, c = b & 0x1F, least = 0x80;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3, c = b & 0x0F, least = 0x800;
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4, c = b & 0x07, least = 0x10000;
  } else {
    return -1;
  }
  if (i + n > s.size()) return -1;
  for (std::size_t k = 1; k < n; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return -1;
    c = (c << 6) | (byte(i + k) & 0x3F);
  }
  if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return -1;
  return c;
}

// Characters that act on the terminal or on the direction of the text.
inline bool acts(long c) {
  return (c >= 0x80 && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x2028 && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

}  // namespace detail

inline std::string shown(std::string_view name) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) {
    const auto b = static_cast<std::uint8_t>(name[i]);
    if (b == '\\') {
      out += "\\\\";
      ++i;
    } else if (b < 0x20 || b == 0x7F) {
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 15];
      ++i;
    } else if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
    } else {
      std::size_t n = 0;
      const long c = detail::utf8_at(name, i, n);
      if (c < 0 && b > 0x9F) {
        out += static_cast<char>(b);  // no control in any encoding a terminal takes
        ++i;
      } else if (c < 0) {
        out += "\\x";
        out += kHex[b >> 4];
        out += kHex[b & 15];
        ++i;
      } else if (detail::acts(c)) {
        out += "\\u";
        for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(c >> shift) & 15];
        i += n;
      } else {
        out.append(name.substr(i, n));
        i += n;
      }
    }
  }
  return out;
}

}  // namespace cel
