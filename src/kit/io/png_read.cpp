// PNG input through libpng's read API, from memory. libpng reports errors by
// a long jump: the routine that sets the jump target holds no object that
// would need unwinding, and the caller turns the failure into kit::Error.
#include "kit/io/png_read.hpp"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <filesystem>

#include "kit/io/error.hpp"
#include "kit/io/files.hpp"

namespace kit {

namespace {

struct Reader {
  std::span<const std::uint8_t> bytes;
  PngExpect expect;
  std::size_t pos = 0;
  char message[200] = {};
  png_uint_32 width = 0, height = 0;  // of a PNG that has not the size expected
};

void on_error(png_structp png, png_const_charp message) {
  auto* r = static_cast<Reader*>(png_get_error_ptr(png));
  std::snprintf(r->message, sizeof r->message, "%s", message ? message : "PNG error");
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

void on_read(png_structp png, png_bytep out, png_size_t n) {
  auto* r = static_cast<Reader*>(png_get_io_ptr(png));
  if (r->bytes.size() - r->pos < n) png_error(png, "the file ends early");
  std::memcpy(out, r->bytes.data() + r->pos, n);
  r->pos += n;
}

// Everything between the jump target and its end: the header, the
// transformations, the size check and the rows. False on a libpng error or a
// picture too large, with the reason in r.message.
bool decode(png_structp png, png_infop info, Reader& r, PngImage& img, std::vector<png_bytep>& rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_read_fn(png, &r, on_read);
  png_set_user_limits(png, 32768, 32768);
  // No chunk (nor a compressed one inflated) larger than the whole file: a
  // length that lies is refused instead of allocated.
  png_set_chunk_malloc_max(png, std::max<std::size_t>(r.bytes.size(), 4096));
  png_set_chunk_cache_max(png, 256);
  // Text, colour profiles and other chunks the pictures do not need are
  // passed over unread (and never inflated).
  static constexpr png_byte kSkipped[] = "tEXt\0zTXt\0iTXt\0iCCP\0sPLT\0eXIf\0";
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kSkipped, 6);
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
  png_read_info(png, info);
  const png_uint_32 w = png_get_image_width(png, info);
  const png_uint_32 h = png_get_image_height(png, info);
  if (r.expect.width > 0 && (w != static_cast<png_uint_32>(r.expect.width) || h != static_cast<png_uint_32>(r.expect.height))) {
    r.width = w;
    r.height = h;
    return false;
  }
  const int colour = png_get_color_type(png, info);
  const int depth = png_get_bit_depth(png, info);
  if (static_cast<std::size_t>(w) * h > kMaxPngPixels) {
    std::snprintf(r.message, sizeof r.message, "the picture is larger than any data file holds");
    return false;
  }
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
      const std::uint8_t a = i < trans_count ? trans[i] : 255;
      img.palette.push_back({plte[i].red, plte[i].green, plte[i].blue, a});
    }
    channels = 1;
  } else {
    if (depth == 16) png_set_strip_16(png);
    if (depth < 8 && colour == PNG_COLOR_TYPE_GRAY) png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    if (colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
    if (!(colour & PNG_COLOR_MASK_ALPHA)) png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  }
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != static_cast<std::size_t>(w) * channels) {
    std::snprintf(r.message, sizeof r.message, "unexpected row layout");
    return false;
  }
  std::vector<std::uint8_t>& px = img.indexed ? img.indices : img.rgba;
  px.assign(static_cast<std::size_t>(w) * h * channels, 0);
  for (png_uint_32 y = 0; y < h; ++y) rows[y] = px.data() + static_cast<std::size_t>(y) * w * channels;
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  return true;
}

// Every chunk's length against the bytes left: a chunk that claims more than
// the file holds is refused before the decoder takes memory for it.
// Empty when the chunks are sound, else the reason.
std::string chunk_fault(std::span<const std::uint8_t> bytes) {
  std::size_t at = 8;
  while (at < bytes.size()) {
    if (bytes.size() - at < 12) return "the file ends inside a chunk header";
    const std::uint32_t length = (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) |
                                 (std::uint32_t{bytes[at + 2]} << 8) | bytes[at + 3];
    if (length > bytes.size() - at - 12) {
      char type[5] = {};
      for (int i = 0; i < 4; ++i) {
        const std::uint8_t c = bytes[at + 4 + static_cast<std::size_t>(i)];
        type[i] = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ? static_cast<char>(c) : '?';
      }
      return std::string("chunk ") + type + " claims " + std::to_string(length) + " bytes, more than the file holds";
    }
    if (std::memcmp(bytes.data() + at + 4, "IEND", 4) == 0) return {};
    at += 12 + std::size_t{length};
  }
  return "the file ends before its last chunk";
}

}  // namespace

std::uint64_t png_bytes_limit(int width, int height) {
  return 16 * static_cast<std::uint64_t>(std::max(width, 0)) * static_cast<std::uint64_t>(std::max(height, 0)) + (1u << 20);
}

PngImage read_png(std::span<const std::uint8_t> bytes, const PngExpect& expect) {
  Reader r{bytes, expect};
  if (bytes.size() < 8 || png_sig_cmp(bytes.data(), 0, 8) != 0) throw Error("not a PNG file");
  if (const std::string fault = chunk_fault(bytes); !fault.empty()) throw Error(fault);
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &r, on_error, on_warning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    throw Error("out of memory");
  }
  PngImage img;
  // Row pointers for the largest picture allowed, taken before the jump
  // target so that no allocation lives only inside it.
  std::vector<png_bytep> rows(32768);
  const bool ok = decode(png, info, r, img, rows);
  png_destroy_read_struct(&png, &info, nullptr);
  if (!ok && r.width > 0) throw PngSizeError(static_cast<int>(r.width), static_cast<int>(r.height));
  if (!ok) throw Error(r.message);
  for (std::uint8_t i : img.indices) {
    if (i >= img.palette.size()) throw Error("a pixel names a colour the palette does not have");
  }
  return img;
}

PngImage read_png_file(const std::string& path, const PngExpect& expect) {
  const std::filesystem::path p(path);
  const Folder folder = Folder::to_read(p.has_parent_path() ? p.parent_path().string() : std::string("."));
  const std::uint64_t limit =
      expect.width > 0 ? png_bytes_limit(expect.width, expect.height) : png_bytes_limit(1, kMaxPngPixels);
  const std::vector<std::uint8_t> bytes = *read_below(folder, p.filename().string(), limit);
  try {
    return read_png(bytes, expect);
  } catch (const PngSizeError&) {
    throw;
  } catch (const Error& e) {
    throw Error("cannot read " + path + ": " + e.what());
  }
}

}  // namespace kit
