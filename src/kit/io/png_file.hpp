// A PNG file written row by row, so a picture of any size passes through a
// fixed amount of memory. Two shapes: 8-bit indexed with the full 256-entry
// palette (taken from a bitmap colour table) and, when asked, colour index 0
// made fully transparent by a one-entry tRNS chunk; or 8-bit RGBA.
#pragma once

#include <png.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace kit {

struct PngShape {
  int width = 0;   // at least 1
  int height = 0;  // at least 1
  bool rgba = false;
  // Indexed only: 256 entries of blue, green, red, 0 (a bitmap colour table).
  const std::uint8_t* colour_table = nullptr;
  bool transparent0 = false;
  // Indexed only: palette entries written (the first ones of the table) and
  // bits per pixel (1, 2, 4 or 8); rows are given one byte per pixel all the same.
  int entries = 256;
  int bits = 8;
};

class AtomicFile;

class PngFile {
 public:
  // Writes everything ahead of the pixel rows into `file`, a temporary that
  // the caller puts in place once finish() has returned; throws kit::Error.
  PngFile(AtomicFile& file, const PngShape& shape);
  ~PngFile();
  PngFile(const PngFile&) = delete;
  PngFile& operator=(const PngFile&) = delete;

  // The next row, top row first: width bytes (indexed) or 4 * width (RGBA).
  void write_row(const std::uint8_t* row);
  // After the last row: ends the stream and closes the file.
  void finish();

 private:
  static void on_error(png_structp png, png_const_charp message);
  static void on_warning(png_structp png, png_const_charp message);
  static void on_write(png_structp png, png_bytep data, png_size_t length);
  static void on_flush(png_structp png);
  // libpng reports errors by a long jump; each of these holds one jump target
  // and no object that would need unwinding.
  bool start(const PngShape& shape);
  bool put_row(const std::uint8_t* row);
  bool end();
  [[noreturn]] void raise(const char* what);

  AtomicFile& file_;
  std::string path_;
  std::FILE* fp_ = nullptr;
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
  int rows_left_ = 0;
  bool finished_ = false;
  char message_[200] = {};
  int error_number_ = 0;  // errno of a failed write, 0 otherwise
};

}  // namespace kit
