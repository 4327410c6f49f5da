/*
 * Writes and reads PNG data in memory through libpng. Each entry point creates the libpng structs
 * and the buffers, then calls a helper (write_all, write_raw or read_all) that sets the setjmp
 * target and does the libpng work. An error makes on_error store a message and jump back into that
 * helper, which returns false; the entry point then destroys the structs on either outcome.
 * Vectors therefore belong to the entry points and not to the helpers, since a longjmp runs no
 * destructors. A failed write gives an empty vector, a failed read an empty image with a message.
 */
#include "support/png_reference.hpp"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>

namespace test {

namespace {

struct Sink {
  std::vector<std::uint8_t> bytes;
  char message[200] = {};
};

// The error pointer is a caller's char buffer, and the 200 here has to match its size:
// Sink::message when writing, the local array of libpng_read when reading. libpng requires that
// this handler does not return, hence the jump, whose value 1 makes setjmp yield non-zero.
void on_error(png_structp png, png_const_charp message) {
  auto* m = static_cast<char*>(png_get_error_ptr(png));
  std::snprintf(m, 200, "%s", message ? message : "PNG error");
  png_longjmp(png, 1);
}
void on_warning(png_structp, png_const_charp) {}

// libpng hands over the file piece by piece and in order, so appending is enough to build it.
void on_write(png_structp png, png_bytep data, png_size_t n) {
  auto* s = static_cast<Sink*>(png_get_io_ptr(png));
  s->bytes.insert(s->bytes.end(), data, data + n);
}
// An empty function rather than a null pointer, because for null libpng falls back to its stdio
// flush, which would treat the Sink as a FILE.
void on_flush(png_structp) {}

bool write_all(png_structp png, png_infop info, Sink& sink, const kit::PngShape& shape,
               const std::vector<std::uint8_t>& rows) {
  png_color palette[256];
  png_byte transparent[1] = {0};
  if (!shape.rgba) {
    // The table has four bytes per entry, blue first: entry 1 takes red from byte 6, green from 5
    // and blue from 4. All 256 entries are read even when shape.entries is smaller, so the table
    // must be full length.
    for (int i = 0; i < 256; ++i) {
      palette[i].red = shape.colour_table[4 * i + 2];
      palette[i].green = shape.colour_table[4 * i + 1];
      palette[i].blue = shape.colour_table[4 * i];
    }
  }
  // Must precede the calls below, any of which may jump here.
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, &sink, on_write, on_flush);
  png_set_IHDR(png, info, static_cast<png_uint_32>(shape.width), static_cast<png_uint_32>(shape.height),
               shape.rgba ? 8 : shape.bits, shape.rgba ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_PALETTE,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!shape.rgba) {
    png_set_PLTE(png, info, palette, shape.entries);
    // A single alpha value covers index 0; PNG treats palette entries beyond the end of tRNS as
    // opaque.
    if (shape.transparent0) png_set_tRNS(png, info, transparent, 1, nullptr);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  }
  png_write_info(png, info);
  // Packing is requested after png_write_info because libpng takes the bit depth from the header
  // it has written. With 4 bits and width 5, each row is 5 bytes in `rows` and 3 bytes in the file
  // before compression.
  if (!shape.rgba && shape.bits < 8) png_set_packing(png);
  const std::size_t stride = static_cast<std::size_t>(shape.width) * (shape.rgba ? 4 : 1);
  for (int y = 0; y < shape.height; ++y) png_write_row(png, rows.data() + static_cast<std::size_t>(y) * stride);
  png_write_end(png, info);
  return true;
}

bool write_raw(png_structp png, png_infop info, Sink& sink, const RawPng& raw, std::vector<png_bytep>& rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, &sink, on_write, on_flush);
  png_set_IHDR(png, info, static_cast<png_uint_32>(raw.width), static_cast<png_uint_32>(raw.height), raw.bits,
               raw.colour_type, raw.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_color palette[256];
  // Three bytes make an entry, and a remainder is dropped: 7 bytes give 2 entries. The copy stops
  // at 256 to stay inside the array, while the full count goes to libpng, which judges it.
  const int entries = static_cast<int>(raw.palette.size() / 3);
  for (int i = 0; i < entries && i < 256; ++i) {
    palette[i].red = raw.palette[static_cast<std::size_t>(3 * i)];
    palette[i].green = raw.palette[static_cast<std::size_t>(3 * i + 1)];
    palette[i].blue = raw.palette[static_cast<std::size_t>(3 * i + 2)];
  }
  if (entries > 0) png_set_PLTE(png, info, palette, entries);
  if (!raw.trns.empty()) {
    if (raw.colour_type == PNG_COLOR_TYPE_PALETTE) {
      png_set_tRNS(png, info, raw.trns.data(), static_cast<int>(raw.trns.size()), nullptr);
    } else {
      png_color_16 key{};
      // Joins two bytes, high one first: 0x01, 0x02 become 258. Grey needs 2 bytes in trns, the
      // other branch 6.
      auto at = [&](std::size_t i) { return static_cast<png_uint_16>((raw.trns[2 * i] << 8) | raw.trns[2 * i + 1]); };
      if (raw.colour_type == PNG_COLOR_TYPE_GRAY) {
        key.gray = at(0);
      } else {
        key.red = at(0);
        key.green = at(1);
        key.blue = at(2);
      }
      png_set_tRNS(png, info, nullptr, 0, &key);
    }
  }
  png_write_info(png, info);
  // png_write_image runs all Adam7 passes itself, so interlaced pictures need no loop here. The
  // rows are already packed, hence no png_set_packing.
  png_write_image(png, rows.data());
  png_write_end(png, info);
  return true;
}

struct Source {
  std::span<const std::uint8_t> bytes;
  std::size_t pos = 0;
};

void on_read(png_structp png, png_bytep out, png_size_t n) {
  auto* s = static_cast<Source*>(png_get_io_ptr(png));
  // The callback cannot report a short read, so it must deliver all n bytes or raise an error. As
  // pos never passes the size, the subtraction cannot wrap, whereas pos + n could.
  if (s->bytes.size() - s->pos < n) png_error(png, "the file ends early");
  std::memcpy(out, s->bytes.data() + s->pos, n);
  s->pos += n;
}

// Fails either through a jump, with the text on_error stored, or by returning false after writing
// its own text; `message` is the same buffer in both cases. The image may be partly filled by
// then, and libpng_read clears it.
bool read_all(png_structp png, png_infop info, Source& src, LibpngRead& r, std::vector<png_bytep>& rows,
              char* message) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_read_fn(png, &src, on_read);
  // A larger side fails in png_read_info, which keeps h within the 32768 row pointers that
  // libpng_read provides.
  png_set_user_limits(png, 32768, 32768);
  png_read_info(png, info);
  const png_uint_32 w = png_get_image_width(png, info);
  const png_uint_32 h = png_get_image_height(png, info);
  const int colour = png_get_color_type(png, info);
  const int depth = png_get_bit_depth(png, info);
  // Checked before the pixel buffer is sized: two sides of 32768 pass the limit above, yet would
  // need 4 GiB as RGBA.
  if (static_cast<std::size_t>(w) * h > kit::kMaxPngPixels) {
    std::snprintf(message, 200, "too large");
    return false;
  }
  kit::PngImage& img = r.image;
  img.width = static_cast<int>(w);
  img.height = static_cast<int>(h);
  img.indexed = colour == PNG_COLOR_TYPE_PALETTE;
  int channels = 4;
  if (img.indexed) {
    if (depth < 8) png_set_packing(png);
    png_colorp plte = nullptr;
    int entries = 0;
    png_get_PLTE(png, info, &plte, &entries);
    png_bytep trans = nullptr;
    int trans_count = 0;
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_get_tRNS(png, info, &trans, &trans_count, nullptr);
    for (int i = 0; i < entries; ++i) {
      // tRNS may be shorter than the palette: with 4 colours and 2 alpha values, entries 2 and 3
      // get 255.
      const std::uint8_t a = i < trans_count ? trans[i] : 255;
      img.palette.push_back({plte[i].red, plte[i].green, plte[i].blue, a});
    }
    channels = 1;
  } else {
    // These calls bring every other form to 8-bit RGBA. A 4-bit grey picture without tRNS is
    // widened to 8 bits, turned into RGB and given 0xFF as alpha.
    if (depth == 16) png_set_strip_16(png);
    if (depth < 8 && colour == PNG_COLOR_TYPE_GRAY) png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    if (colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
    if (!(colour & PNG_COLOR_MASK_ALPHA)) png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  }
  png_set_interlace_handling(png);
  // Fixes the transforms, so it comes after all the png_set calls; from here on png_get_rowbytes
  // describes the converted rows, not those in the file.
  png_read_update_info(png, info);
  // The buffer below allows exactly this much per row, so a longer row would be written past its
  // end.
  if (png_get_rowbytes(png, info) != static_cast<std::size_t>(w) * channels) {
    std::snprintf(message, 200, "unexpected row layout");
    return false;
  }
  std::vector<std::uint8_t>& px = img.indexed ? img.indices : img.rgba;
  px.assign(static_cast<std::size_t>(w) * h * channels, 0);
  for (png_uint_32 y = 0; y < h; ++y) rows[y] = px.data() + static_cast<std::size_t>(y) * w * channels;
  png_read_image(png, rows.data());
  // Reads on to the end chunk, so a file that is cut or damaged after its pixels fails too.
  png_read_end(png, nullptr);
  return true;
}

}  // namespace

std::vector<std::uint8_t> libpng_write(const kit::PngShape& shape, const std::vector<std::uint8_t>& rows) {
  Sink sink;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, sink.message, on_error, on_warning);
  png_infop info = png_create_info_struct(png);
  const bool ok = write_all(png, info, sink, shape, rows);
  png_destroy_write_struct(&png, &info);
  if (!ok) sink.bytes.clear();
  return sink.bytes;
}

std::vector<std::uint8_t> libpng_write_raw(const RawPng& raw) {
  Sink sink;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, sink.message, on_error, on_warning);
  png_infop info = png_create_info_struct(png);
  const int channels = raw.colour_type == 2 ? 3 : raw.colour_type == 4 ? 2 : raw.colour_type == 6 ? 4 : 1;
  // Rounds up to whole bytes: 10 pixels of 1-bit grey take 2 bytes, 3 pixels of 16-bit RGB take
  // 18. raw.rows must hold height times this.
  const std::size_t stride = (static_cast<std::size_t>(raw.width) * static_cast<std::size_t>(channels * raw.bits) + 7) / 8;
  std::vector<png_bytep> rows(static_cast<std::size_t>(raw.height));
  // libpng takes pointers to non-const rows, so they point into a copy.
  std::vector<std::uint8_t> copy = raw.rows;
  for (std::size_t y = 0; y < rows.size(); ++y) rows[y] = copy.data() + y * stride;
  const bool ok = write_raw(png, info, sink, raw, rows);
  png_destroy_write_struct(&png, &info);
  if (!ok) sink.bytes.clear();
  return sink.bytes;
}

LibpngRead libpng_read(std::span<const std::uint8_t> bytes) {
  LibpngRead r;
  if (bytes.size() < 8 || png_sig_cmp(bytes.data(), 0, 8) != 0) {
    r.message = "not a PNG file";
    return r;
  }
  char message[200] = {};
  Source src{bytes};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, message, on_error, on_warning);
  png_infop info = png_create_info_struct(png);
  std::vector<png_bytep> rows(32768);
  r.ok = read_all(png, info, src, r, rows, message);
  png_destroy_read_struct(&png, &info, nullptr);
  // The bit depth alone does not keep an index inside the palette: a 2-bit pixel can be 3 where
  // only 3 colours exist. For RGBA pictures indices is empty and nothing is checked.
  for (std::uint8_t i : r.image.indices) {
    if (r.ok && i >= r.image.palette.size()) {
      r.ok = false;
      std::snprintf(message, sizeof message, "a pixel names a colour the palette does not have");
    }
  }
  if (!r.ok) {
    r.message = message;
    r.image = kit::PngImage{};
  }
  return r;
}

}  // namespace test
