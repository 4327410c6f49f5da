// Byte order and the bitmap file.
//
// Input fields are little-endian. A long keeps only 24 bits: its fourth byte
// is read and dropped. At the end of the input a byte reads as -1 and takes
// part in the arithmetic as such, which makes every word or long read there
// recognisably odd (a long read past the end is always negative).
//
// Every picture is an uncompressed 8-bit bitmap with the 40-byte info header,
// a 256-entry colour table and rows of exactly canvas_w bytes, bottom row
// first. Colours are 5-5-5 words (red in the low bits); each channel value v
// becomes the byte 8 * v.
#include <cstring>

#include "picture/picture.hpp"

namespace cel {

void fail(const char* format_with_percent_s, const std::string& name) {
  std::string text;
  const char* p = std::strstr(format_with_percent_s, "%s");
  if (p == nullptr) throw Failure(format_with_percent_s);
  text.append(format_with_percent_s, static_cast<std::size_t>(p - format_with_percent_s));
  text.append(name);
  text.append(p + 2);
  throw Failure(text);
}

void fail(const char* message) { throw Failure(message); }

void fail_eof(const State& st) { fail("unexpected end of file![%s]\n", st.in_path); }
void fail_format(const State& st) { fail("file format error![%s]\n", st.in_path); }

std::uint16_t get_word(State& st) {
  const int c0 = st.in_fp.get_byte();
  const int c1 = st.in_fp.get_byte();
  return static_cast<std::uint16_t>(static_cast<unsigned>(c0) + 256u * (static_cast<unsigned>(c1) & 255u));
}

std::int32_t get_long(State& st) {
  const std::uint32_t c0 = static_cast<std::uint32_t>(st.in_fp.get_byte());
  const std::uint32_t c1 = static_cast<std::uint32_t>(st.in_fp.get_byte());
  const std::uint32_t c2 = static_cast<std::uint32_t>(st.in_fp.get_byte());
  st.in_fp.get_byte();  // the fourth byte does not count
  return static_cast<std::int32_t>(c0 + 256u * c1 + 65536u * c2);
}

void put_word(std::uint8_t*& out, std::uint16_t w) {
  *out++ = static_cast<std::uint8_t>(w & 0xFF);
  *out++ = static_cast<std::uint8_t>(w >> 8);
}

void put_long(std::uint8_t*& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) *out++ = static_cast<std::uint8_t>(v >> (8 * i));
}

void read_exact(State& st, void* dst, std::size_t n) {
  if (st.in_fp.read(dst, n) != n) fail_eof(st);
}

void colour_entry(std::uint16_t w, std::uint8_t out[4]) {
  out[0] = static_cast<std::uint8_t>((w & 0x7C00) >> 7);
  out[1] = static_cast<std::uint8_t>((w & 0x03E0) >> 2);
  out[2] = static_cast<std::uint8_t>((w & 0x001F) << 3);
  out[3] = 0;
}

void set_name_prefix(State& st, const char* prefix) {
  std::memset(st.out_name, 0, sizeof st.out_name);
  std::memcpy(st.out_name, prefix, 5);
  std::memcpy(st.out_name + 5, "000.bmp", 8);
}

void set_kind_prefix(State& st, const char* kind_name, const int (&from)[5]) {
  char prefix[5];
  for (int i = 0; i < 5; ++i) {
    const char c = kind_name[from[i]];
    prefix[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
  }
  set_name_prefix(st, prefix);
}

void copy_colours(State& st, int first, const std::uint8_t* bytes, int count) {
  for (int i = 0; i < count; ++i) {
    st.palette[first + i] = static_cast<std::uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  }
}

void read_colours(State& st, int count) {
  std::uint8_t bytes[512];
  read_exact(st, bytes, static_cast<std::size_t>(2 * count));
  copy_colours(st, 0, bytes, count);
}

void set_picture_number(State& st, int n) {
  // The first digit goes on past '9' for numbers of 1000 and more (':' for
  // 1000-1099); the limit keeps it a printable character.
  if (n < 0 || n > kMaxPictureNumber) fail_format(st);
  st.out_name[5] = static_cast<char>('0' + n / 100);
  st.out_name[6] = static_cast<char>('0' + (n % 100) / 10);
  st.out_name[7] = static_cast<char>('0' + n % 10);
}

void create_picture(State& st) {
  if (!st.out_fp.create(st.out_name)) fail("file create error![%s]\n", st.out_name);
}

void begin_bmp(State& st) {
  if (st.canvas_w < 0 || st.canvas_h < 0) fail_format(st);
  std::uint8_t head[Canvas::kHeaderBytes];
  std::uint8_t* p = head;
  const std::int32_t w = st.canvas_w;
  const std::int32_t h = st.canvas_h;
  *p++ = 'B';
  *p++ = 'M';
  put_long(p, static_cast<std::uint32_t>(w * h + 1078));
  put_long(p, 0);
  put_long(p, 1078);
  put_long(p, 40);
  put_long(p, static_cast<std::uint32_t>(w));
  put_long(p, static_cast<std::uint32_t>(h));
  put_word(p, 1);
  put_word(p, 8);
  for (std::uint32_t v : {0u, 0u, 0u, 0u, 256u, 0u}) put_long(p, v);
  for (int i = 0; i < 256; ++i) {
    colour_entry(st.palette[i], p);
    p += 4;
  }
  st.out_fp.begin(head, w, h);
}

void close_picture(State& st) { st.out_fp.close(); }

}  // namespace cel
