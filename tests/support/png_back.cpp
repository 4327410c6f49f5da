/*
 * Reads a PNG back through libpng and compares it with a bitmap of the same picture. The reader
 * keeps palette, transparency and pixels as stored, asking libpng for no conversion, so the
 * comparison sees the file's own indexes. A failed read is reported to the running test and marked
 * in the result, which the picture comparison checks first.
 */
#include "support/png_back.hpp"

#include <csetjmp>
#include <cstdio>

namespace test {

namespace {

bool read_png_into(png_structp png, png_infop info, std::FILE* fp, Png* out) {
  // libpng reports an error by jumping back here, which then returns false. The jump skips
  // destructors, so the code after it keeps only plain locals, and the caller owns the file and
  // the libpng structures and releases them on both paths.
  if (setjmp(png_jmpbuf(png))) return false;
  png_init_io(png, fp);
  png_read_info(png, info);
  out->width = static_cast<int>(png_get_image_width(png, info));
  out->height = static_cast<int>(png_get_image_height(png, info));
  out->colour_type = png_get_color_type(png, info);
  out->bit_depth = png_get_bit_depth(png, info);
  png_colorp pal = nullptr;
  int n = 0;
  // The palette belongs to libpng's info structure, so it is copied before the caller destroys
  // that.
  if (png_get_PLTE(png, info, &pal, &n)) out->palette.assign(pal, pal + n);
  png_bytep trans = nullptr;
  int nt = 0;
  if (png_get_tRNS(png, info, &trans, &nt, nullptr)) {
    out->has_trns = true;
    out->trns.assign(trans, trans + nt);
  }
  // For 8-bit palette pictures this is width bytes, the same layout as the parsed bitmap's rows.
  const std::size_t row = png_get_rowbytes(png, info);
  out->pixels.resize(row * static_cast<std::size_t>(out->height));
  for (int y = 0; y < out->height; ++y) png_read_row(png, out->pixels.data() + row * static_cast<std::size_t>(y), nullptr);
  png_read_end(png, nullptr);
  return true;
}

}  // namespace

Png read_png(const std::string& path) {
  Png p;
  std::FILE* fp = std::fopen(path.c_str(), "rb");
  if (fp == nullptr) {
    ADD_FAILURE() << "cannot open " << path;
    return p;
  }
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  p.ok = read_png_into(png, info, fp, &p);
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(fp);
  EXPECT_TRUE(p.ok) << "libpng could not read " << path;
  return p;
}

void expect_same_picture(const Png& png, const Bmp& bmp, const std::string& what) {
  // A failed assertion leaves only this function; the calling test carries on.
  ASSERT_TRUE(png.ok) << what;
  ASSERT_EQ(png.colour_type, PNG_COLOR_TYPE_PALETTE) << what;
  ASSERT_EQ(png.bit_depth, 8) << what;
  ASSERT_EQ(png.width, bmp.width) << what;
  ASSERT_EQ(png.height, bmp.height) << what;
  ASSERT_EQ(png.palette.size(), 256u) << what;
  // The palette as a bitmap colour table (blue, green, red, 0).
  Bytes table;
  for (const png_color& c : png.palette) table.insert(table.end(), {c.blue, c.green, c.red, 0});
  ASSERT_EQ(table, bmp.colours) << what;
  ASSERT_EQ(png.pixels, bmp.pixels) << what;
}

void expect_transparency(const Png& png, bool transparent, const std::string& what) {
  EXPECT_EQ(png.has_trns, transparent) << what;
  // When the chunk is missing the mismatch has already been reported, and there is no entry to
  // look at.
  if (transparent && png.has_trns) {
    // Index 0 transparent, every other index opaque (entries past the chunk are opaque).
    ASSERT_EQ(png.trns.size(), 1u) << what;
    EXPECT_EQ(png.trns[0], 0) << what;
  }
}

}  // namespace test
