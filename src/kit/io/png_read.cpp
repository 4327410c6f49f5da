/*
 * Turns the bytes of a PNG into palette indices or 8-bit RGBA. read_png takes checked chunks from
 * Chunks in file order, has parse_header settle size and form from the first, and collects palette
 * and transparency before the first IDAT, where the whole run of IDAT chunks is decoded at once.
 * PixelData joins that run into one inflated stream; decode_pixels pulls rows from it, undoes
 * their filters and lets place_row write them into the picture. Chunk data are views into the
 * caller's bytes, which must stay alive during the read. Failures leave as exceptions, so no
 * partial picture is returned.
 */
#include "kit/io/png_read.hpp"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "kit/io/deflate.hpp"
#include "kit/io/error.hpp"
#include "kit/io/files.hpp"
#include "kit/io/png_filter.hpp"
#include "kit/io/png_format.hpp"
#include "kit/io/zstream.hpp"

namespace kit {

namespace {

// Big-endian, as PNG stores its numbers. Each byte is widened to unsigned before the shift, since
// a top byte of 128 or more shifted by 24 would not fit a signed int.
std::uint32_t get32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
unsigned get16(const std::uint8_t* p) { return (unsigned{p[0]} << 8) | p[1]; }

// The fifth byte of `type` stays 0, so the type can be put straight into an error message. `data`
// owns nothing: it points into the file's bytes.
struct Chunk {
  char type[5] = {};
  std::span<const std::uint8_t> data;
  bool is(const char* t) const { return std::memcmp(type, t, 4) == 0; }
};

// The chunks of a file one after the other, each checked whole (length,
// type letters, CRC) before it is handed out.
class Chunks {
 public:
  Chunks(std::span<const std::uint8_t> bytes, std::size_t at) : bytes_(bytes), at_(at) {}

  // The next chunk; max: the largest data it may have.
  Chunk next(std::size_t max_other, std::size_t max_idat) {
    // 12 bytes is the smallest chunk: 4 each for length, type and CRC around empty data. Ending
    // exactly on a chunk boundary gets its own message.
    if (bytes_.size() - at_ < 12) throw Error(at_ == bytes_.size() ? "the file ends before its IEND chunk" : "the file ends inside a chunk");
    const std::uint8_t* p = bytes_.data() + at_;
    const std::uint32_t length = get32(p);
    Chunk c;
    for (int i = 0; i < 4; ++i) {
      const char ch = static_cast<char>(p[4 + i]);
      if (!((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z'))) throw Error("a chunk's type is not four letters");
      c.type[i] = ch;
    }
    if (length > 0x7FFFFFFFu) throw Error(std::string("chunk ") + c.type + " claims more than 2 GiB");
    // The 12 framing bytes are known to be there, so the subtraction cannot wrap. The claimed
    // length is compared with what remains instead of being added to at_, and this has to pass
    // before the CRC is read from behind the data.
    if (bytes_.size() - at_ - 12 < length) {
      throw Error(std::string("chunk ") + c.type + " claims " + std::to_string(length) + " bytes, more than the file holds");
    }
    const std::size_t max = c.is("IDAT") ? max_idat : max_other;
    if (length > max) {
      throw Error(std::string("chunk ") + c.type + " claims " + std::to_string(length) + " bytes, more than the " +
                  std::to_string(max) + " it may have");
    }
    // The CRC runs over type and data, hence length + 4 from p + 4, and is stored right behind the
    // data at p + 8 + length.
    if (crc32(0, p + 4, length + 4) != get32(p + 8 + length)) throw Error(std::string("chunk ") + c.type + " is damaged (its CRC differs)");
    c.data = bytes_.subspan(at_ + 8, length);
    // Moves on only once every check has passed, so at_ never goes beyond the end of the bytes.
    at_ += 12 + length;
    return c;
  }
  // Whether the chunk after the current one is of `type` (without checking it).
  bool next_is(const char* type) const {
    return bytes_.size() - at_ >= 8 && std::memcmp(bytes_.data() + at_ + 4, type, 4) == 0;
  }

 private:
  std::span<const std::uint8_t> bytes_;
  // Where the next chunk's length field starts. It must not exceed bytes_.size(), or the
  // remaining-size subtractions would wrap; read_png starts it at 8 after checking that the
  // signature is present.
  std::size_t at_;
};

struct Header {
  std::uint32_t width = 0, height = 0;
  int bits = 0;
  int colour = 0;
  bool interlaced = false;
  int channels = 1;
};

// Accepts only a header the rest of the reader can handle, so the later code relies on a non-zero
// size, a valid pair of colour type and depth, and a pixel count within the limits without testing
// again.
Header parse_header(const Chunk& c, const PngExpect& limits) {
  if (!c.is("IHDR")) throw Error("the file does not begin with an IHDR chunk");
  if (c.data.size() != 13) throw Error("the IHDR chunk is not 13 bytes");
  const std::uint8_t* d = c.data.data();
  Header h;
  h.width = get32(d);
  h.height = get32(d + 4);
  h.bits = d[8];
  h.colour = d[9];
  if (h.width == 0 || h.height == 0) throw Error("the picture has no pixels");
  if (h.width > 0x7FFFFFFFu || h.height > 0x7FFFFFFFu) throw Error("the picture's size is out of range");
  const int b = h.bits;
  bool valid = false;
  switch (h.colour) {
    case png::kGrey: valid = b == 1 || b == 2 || b == 4 || b == 8 || b == 16; break;
    case png::kIndexed: valid = b == 1 || b == 2 || b == 4 || b == 8; break;
    case png::kRgb:
    case png::kGreyAlpha:
    case png::kRgba: valid = b == 8 || b == 16; break;
    default: break;
  }
  if (!valid) throw Error("colour type " + std::to_string(h.colour) + " with " + std::to_string(b) + " bits is no PNG form");
  if (d[10] != 0) throw Error("unknown compression method");
  if (d[11] != 0) throw Error("unknown filter method");
  if (d[12] > 1) throw Error("unknown interlace method");
  h.interlaced = d[12] == 1;
  h.channels = png::channels_of(h.colour);
  // The sides are checked before the product, which is taken in std::size_t. The pixel limit
  // matters on its own: with the defaults 32768 x 2048 is just allowed (2^26 pixels), while 32768
  // x 32768 passes both side limits and is refused here.
  if (h.width > static_cast<std::uint32_t>(limits.max_width) || h.height > static_cast<std::uint32_t>(limits.max_height) ||
      std::size_t{h.width} * h.height > limits.max_pixels) {
    throw Error("the picture (" + std::to_string(h.width) + " x " + std::to_string(h.height) +
                ") is larger than any data file holds");
  }
  return h;
}

// The most compressed pixel data a picture of this size can need: every
// row stored, with zlib's and deflate's framing.
std::size_t idat_bound(const Header& h, std::size_t max_other) {
  // Samples below 8 bits are counted as a whole byte, which can only raise the bound. The 1 is the
  // filter byte.
  std::size_t row = std::size_t{h.width} * static_cast<std::size_t>(h.channels) * (h.bits > 8 ? 2 : 1) + 1 + (h.interlaced ? 6 : 0);
  std::size_t bound = std::size_t{h.height} * row;
  row = std::min<std::size_t>(row, 32566);
  bound += 6 + 5 * (bound / row + 1);
  bound = std::min<std::size_t>(bound, 0x7FFFFFFF);
  // Never below the limit for other chunks: 100 x 50 RGB at 8 bits gives rows of 301 bytes and a
  // bound of 15050 + 6 + 5 * 51 = 15311, so the default max_chunk of 8000000 is what applies.
  return std::max(bound, max_other);
}

// The compressed pixel data: the data of consecutive IDAT chunks.
class PixelData {
 public:
  explicit PixelData(std::vector<std::span<const std::uint8_t>> parts) : parts_(std::move(parts)) {}

  // Exactly n bytes of the inflated stream.
  void read(std::uint8_t* out, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
      std::size_t made = 0;
      const InflateStream::Result r = z_.read(out + done, n - done, &made);
      done += made;
      if (r == InflateStream::Result::Bad) throw Error(std::string("the pixel data is broken: ") + z_.message());
      // The stream may end together with the last byte asked for; only an end before that is an
      // error.
      if (r == InflateStream::Result::End && done < n) throw Error("the pixel data ends before the last row");
      if (r == InflateStream::Result::NeedInput && !more()) throw Error("the pixel data ends before the last row");
    }
  }

  // After the last row: the stream must end there, with nothing after it.
  void finish() {
    // Room for one byte that must stay unused: asking for more output is how surplus pixel data
    // shows itself, and it also drives the inflater on to the end of its stream.
    std::uint8_t extra[1];
    for (;;) {
      std::size_t made = 0;
      const InflateStream::Result r = z_.read(extra, sizeof extra, &made);
      if (made > 0) throw Error("the pixel data goes on past the last row");
      if (r == InflateStream::Result::Bad) throw Error(std::string("the pixel data is broken: ") + z_.message());
      if (r == InflateStream::Result::End) break;
      if (r == InflateStream::Result::NeedInput && !more()) throw Error("the pixel data does not end after the last row");
    }
    // Input the inflater still holds after the end of the stream counts as left over, and so does
    // any IDAT not yet given to it. Empty IDAT chunks at the end are accepted.
    bool left = !z_.needs_input();
    for (std::size_t i = next_; i < parts_.size(); ++i) left = left || !parts_[i].empty();
    if (left) throw Error("bytes follow the end of the pixel data");
  }

 private:
  std::vector<std::span<const std::uint8_t>> parts_;
  // Gives the inflater the next IDAT's data; false when there is none.
  bool more() {
    if (next_ == parts_.size()) return false;
    // Hands over a pointer into the file's bytes, not into parts_, so it depends on the caller's
    // buffer staying in place.
    z_.give(parts_[next_].data(), parts_[next_].size());
    ++next_;
    return true;
  }

  // Index of the first part not yet given to the inflater; equal to parts_.size() when all have
  // been.
  std::size_t next_ = 0;
  InflateStream z_;
};

// Adam7: where each pass starts and how far apart its pixels are.
struct Pass {
  std::uint32_t x0, y0, dx, dy;
};
// A picture without interlacing is treated as a single pass over every pixel, so decode_pixels
// needs one loop for both forms.
constexpr Pass kWhole[1] = {{0, 0, 1, 1}};
constexpr Pass kAdam7[7] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4}, {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};

struct Transparency {
  bool any = false;
  // Kept at the file's own depth because the match is made before samples are reduced: 0x1234 and
  // 0x1235 both become 0x12, but only one of them can be the transparent colour.
  unsigned key[3] = {};  // grey, or red, green, blue, at the picture's depth
};

// Sample i of a row of `bits`-bit samples.
unsigned sample(const std::uint8_t* row, std::size_t i, int bits) {
  switch (bits) {
    case 8: return row[i];
    case 16: return get16(row + 2 * i);
    default: {
      const std::size_t bit = i * static_cast<std::size_t>(bits);
      // Samples are packed from the high bits down. For 2 bits and i = 5, bit is 10, so byte 1 is
      // shifted right by 8 - 2 - 2 = 4 and masked with 3, giving the second sample of that byte.
      return (row[bit / 8] >> (8 - bits - static_cast<int>(bit % 8))) & ((1u << bits) - 1);
    }
  }
}

// A sample as 8 bits: low depths spread over 0-255, 16 bits cut to the high byte.
std::uint8_t to8(unsigned v, int bits) {
  switch (bits) {
    // The factors map the largest value of each depth to 255: 1 * 255, 3 * 85 and 15 * 17. Zero
    // stays zero and the steps between are even.
    case 1: return static_cast<std::uint8_t>(v * 255);
    case 2: return static_cast<std::uint8_t>(v * 85);
    case 4: return static_cast<std::uint8_t>(v * 17);
    case 16: return static_cast<std::uint8_t>(v >> 8);
    default: return static_cast<std::uint8_t>(v);
  }
}

// The pixels of one unfiltered row into the picture: row y, pixels at x0,
// x0 + dx, ...
void place_row(const Header& h, const Transparency& t, const std::uint8_t* row, std::size_t n, std::uint32_t y,
               std::uint32_t x0, std::uint32_t dx, PngImage& img) {
  const std::size_t w = h.width;
  if (h.colour == png::kIndexed) {
    std::uint8_t* out = img.indices.data() + std::size_t{y} * w;
    // Only here do bytes and pixels match one to one. x0 can be left out because each pass with dx
    // 1, the whole picture and the last Adam7 pass, starts at column 0.
    if (h.bits == 8 && dx == 1) {
      std::memcpy(out, row, n);
      return;
    }
    // Indices are copied as they are, not spread by to8: they name palette entries, not
    // brightness.
    for (std::size_t i = 0; i < n; ++i) out[x0 + i * dx] = static_cast<std::uint8_t>(sample(row, i, h.bits));
    return;
  }
  std::uint8_t* out = img.rgba.data() + std::size_t{y} * w * 4;
  const std::size_t c = static_cast<std::size_t>(h.channels);
  for (std::size_t i = 0; i < n; ++i) {
    std::uint8_t* px = out + 4 * (x0 + i * dx);
    // First sample of pixel i, counted in samples rather than bytes; sample() turns it into a
    // position for the depth at hand.
    const std::size_t s = i * c;
    switch (h.colour) {
      case png::kGrey: {
        const unsigned v = sample(row, s, h.bits);
        px[0] = px[1] = px[2] = to8(v, h.bits);
        px[3] = t.any && v == t.key[0] ? 0 : 255;
        break;
      }
      case png::kGreyAlpha:
        px[0] = px[1] = px[2] = to8(sample(row, s, h.bits), h.bits);
        px[3] = to8(sample(row, s + 1, h.bits), h.bits);
        break;
      case png::kRgb: {
        const unsigned r = sample(row, s, h.bits), g = sample(row, s + 1, h.bits), b = sample(row, s + 2, h.bits);
        px[0] = to8(r, h.bits);
        px[1] = to8(g, h.bits);
        px[2] = to8(b, h.bits);
        px[3] = t.any && r == t.key[0] && g == t.key[1] && b == t.key[2] ? 0 : 255;
        break;
      }
      default:  // RGBA
        for (std::size_t k = 0; k < 4; ++k) px[k] = to8(sample(row, s + k, h.bits), h.bits);
        break;
    }
  }
}

void decode_pixels(const Header& h, const Transparency& t, PixelData& data, PngImage& img) {
  // The distance in bytes the filters look back to the left. 16-bit RGB gives 48 / 8 = 6; a 1-bit
  // picture would give 0, and is raised to 1 because filters then work on the neighbouring byte.
  const std::size_t bpp = std::max<std::size_t>(1, static_cast<std::size_t>(h.bits * h.channels) / 8);
  const std::span<const Pass> passes = h.interlaced ? std::span<const Pass>(kAdam7) : std::span<const Pass>(kWhole);
  const std::size_t most = png::row_bytes(h.width, h.bits, h.channels);
  // Sized for the full width plus the filter byte, so the narrower rows of each pass fit too. Both
  // have the filter byte's slot so that they can be swapped.
  std::vector<std::uint8_t> row(most + 1), prev(most + 1);
  for (const Pass& p : passes) {
    // An empty pass has no bytes in the stream, not even filter bytes, so reading for it would put
    // every later row out of step. A picture 3 wide has nothing in the second pass, which starts
    // at column 4.
    if (p.x0 >= h.width || p.y0 >= h.height) continue;
    // Pixels of this pass in one row, rounded up: width 10 with x0 4 and dx 8 gives (10 - 4 + 7) /
    // 8 = 1, as column 12 is already outside.
    const std::size_t pw = (h.width - p.x0 + p.dx - 1) / p.dx;
    const std::size_t n = png::row_bytes(pw, h.bits, h.channels);
    // Every pass is filtered like a picture of its own, so its first row is predicted from zeros
    // and not from the last row of the pass before.
    std::fill(prev.begin(), prev.end(), 0);
    for (std::uint32_t y = p.y0; y < h.height; y += p.dy) {
      data.read(row.data(), n + 1);
      if (!png::unfilter_row(row[0], row.data() + 1, prev.data() + 1, n, bpp)) {
        throw Error("row filter " + std::to_string(row[0]) + " does not exist");
      }
      place_row(h, t, row.data() + 1, pw, y, p.x0, p.dx, img);
      // The unfiltered row becomes the one above for the next turn, and the older buffer is
      // overwritten by the next read.
      row.swap(prev);
    }
  }
  data.finish();
}

}  // namespace

PngImage read_png(std::span<const std::uint8_t> bytes, const PngExpect& limits) {
  if (bytes.size() < 8 || std::memcmp(bytes.data(), png::kSignature, 8) != 0) throw Error("not a PNG file");
  Chunks chunks(bytes, 8);
  // The first chunk is read with an IDAT limit of 0, because the real limit depends on the size
  // this chunk gives.
  const Header h = parse_header(chunks.next(limits.max_chunk, 0), limits);
  // A width of 0 switches the comparison off, height included. It comes before any later chunk is
  // looked at, so a caller learns of a wrong size even when the rest of the file is broken.
  if (limits.width > 0 && (h.width != static_cast<std::uint32_t>(limits.width) || h.height != static_cast<std::uint32_t>(limits.height))) {
    throw PngSizeError(static_cast<int>(h.width), static_cast<int>(h.height));
  }
  const std::size_t max_idat = idat_bound(h, limits.max_chunk);

  PngImage img;
  img.width = static_cast<int>(h.width);
  img.height = static_cast<int>(h.height);
  img.indexed = h.colour == png::kIndexed;
  bool have_palette = false, have_transparency = false, have_pixels = false;
  Transparency t;
  for (;;) {
    const Chunk c = chunks.next(limits.max_chunk, max_idat);
    if (c.is("IEND")) {
      if (!c.data.empty()) throw Error("the IEND chunk holds data");
      break;
    }
    if (c.is("IHDR")) throw Error("a second IHDR chunk");
    if (c.is("PLTE")) {
      if (have_pixels) throw Error("the PLTE chunk comes after the pixel data");
      if (have_palette) throw Error("a second PLTE chunk");
      // Catches grey and RGB pictures; for an indexed one the tRNS branch has already refused a
      // missing palette.
      if (have_transparency) throw Error("the tRNS chunk comes before the PLTE chunk");
      have_palette = true;
      if (!img.indexed) continue;  // a suggestion for showing a true-colour picture
      if (c.data.empty() || c.data.size() % 3 != 0 || c.data.size() > 768) throw Error("the PLTE chunk is not 1 to 256 colours");
      // Entries past what the bit depth can name are never used.
      const std::size_t entries = std::min<std::size_t>(c.data.size() / 3, std::size_t{1} << h.bits);
      for (std::size_t i = 0; i < entries; ++i) {
        img.palette.push_back({c.data[3 * i], c.data[3 * i + 1], c.data[3 * i + 2], 255});
      }
      continue;
    }
    if (c.is("tRNS")) {
      if (have_pixels) throw Error("the tRNS chunk comes after the pixel data");
      if (have_transparency) throw Error("a second tRNS chunk");
      have_transparency = true;
      switch (h.colour) {
        case png::kIndexed:
          if (!have_palette) throw Error("the tRNS chunk comes before the PLTE chunk");
          if (c.data.empty() || c.data.size() > img.palette.size()) throw Error("the tRNS chunk has more entries than the palette");
          // tRNS may be shorter than the palette; entries it does not reach keep the alpha of 255
          // they were given from PLTE.
          for (std::size_t i = 0; i < c.data.size(); ++i) img.palette[i][3] = c.data[i];
          break;
        case png::kGrey:
        case png::kRgb: {
          const std::size_t n = h.colour == png::kGrey ? 1 : 3;
          if (c.data.size() != 2 * n) throw Error("the tRNS chunk is not one colour");
          // Only the sample's own bits count.
          const unsigned mask = h.bits == 16 ? 0xFFFFu : (1u << h.bits) - 1;
          // Each key sample takes 16 bits whatever the depth: in a 4-bit grey picture a stored
          // 0x0013 is masked with 15 and matches grey 3.
          for (std::size_t k = 0; k < n; ++k) t.key[k] = get16(c.data.data() + 2 * k) & mask;
          t.any = true;
          img.colour_key = true;
          break;
        }
        default:
          throw Error("a tRNS chunk in a picture with an alpha channel");
      }
      continue;
    }
    if (c.is("IDAT")) {
      if (have_pixels) throw Error("the pixel data is not in consecutive IDAT chunks");
      // Later chunks cannot make up for this, since the pixels are decoded within this branch and
      // a PLTE after them is refused.
      if (img.indexed && !have_palette) throw Error("an indexed picture without a PLTE chunk");
      have_pixels = true;
      // Gathers the whole run before decoding. An IDAT met later by the outer loop is then known
      // to be separated from it by another chunk, which have_pixels turns into an error.
      std::vector<std::span<const std::uint8_t>> parts{c.data};
      while (chunks.next_is("IDAT")) parts.push_back(chunks.next(limits.max_chunk, max_idat).data);
      std::vector<std::uint8_t>& px = img.indexed ? img.indices : img.rgba;
      // The first memory taken for pixels, sized from the header once every IDAT of the run has
      // passed its length and CRC checks.
      px.assign(std::size_t{h.width} * h.height * (img.indexed ? 1 : 4), 0);
      PixelData data(std::move(parts));
      decode_pixels(h, t, data, img);
      continue;
    }
    // The case of the first letter tells whether a chunk may be ignored: a capital marks one
    // without which the picture cannot be shown correctly.
    if (c.type[0] >= 'A' && c.type[0] <= 'Z') throw Error(std::string("unknown critical chunk ") + c.type);
    // Any other ancillary chunk (text, gamma, resolution, ...) says nothing
    // about the indices or colours kept here.
  }
  if (!have_pixels) throw Error("the file has no pixel data");
  // A palette cut shorter than the indices drawn with it (as an optimiser
  // that drops entries it takes for unused may leave it) gives those pixels
  // no colour: the first such pixel is named.
  for (std::size_t p = 0; p < img.indices.size(); ++p) {
    // RGBA pictures have no indices and skip this loop. Positions run row by row, so with a width
    // of 10 pixel 23 is reported as (3, 2).
    const std::size_t i = img.indices[p];
    if (i < img.palette.size()) continue;
    const std::size_t n = img.palette.size();
    throw Error("a pixel names a colour the palette does not have: (" + std::to_string(p % h.width) + ", " +
                std::to_string(p / h.width) + ") is index " + std::to_string(i) + ", the palette holds " + std::to_string(n) +
                (n == 1 ? " colour (0)" : " colours (0-" + std::to_string(n - 1) + ")"));
  }
  return img;
}

std::uint64_t png_bytes_limit(int width, int height) {
  // Computed in 64 bits, as 16 * 32768 * 32768 is 2^34. Negative sides count as 0, leaving just
  // the 1 MiB: 100 x 100 gives 160000 + 1048576 = 1208576.
  return 16 * static_cast<std::uint64_t>(std::max(width, 0)) * static_cast<std::uint64_t>(std::max(height, 0)) + (1u << 20);
}

PngImage read_picture_with(const std::string& path, const PngExpect& expect,
                           PngImage (*decode)(const std::vector<std::uint8_t>& bytes, const PngExpect& expect)) {
  const std::filesystem::path p = path_of(path);
  // A bare file name has no parent path, so the current folder is opened for it.
  const Folder folder = Folder::to_read(p.has_parent_path() ? p.parent_path().string() : std::string("."));
  // With no expected size, the limit is that of a picture one pixel wide and max_pixels high,
  // which has the largest pixel count allowed.
  const std::uint64_t limit =
      expect.width > 0 ? png_bytes_limit(expect.width, expect.height) : png_bytes_limit(1, static_cast<int>(expect.max_pixels));
  const std::vector<std::uint8_t> bytes = *read_below(folder, p.filename().string(), limit);
  try {
    return decode(bytes, expect);
  } catch (const PngSizeError&) {
    // Passed on unchanged so that the caller can still catch the type and ask for its width and
    // height. This handler has to stand before the one for Error, its base class, which would
    // otherwise take it and turn it into a plain Error.
    throw;
  } catch (const Error& e) {
    throw Error("cannot read " + path + ": " + e.what());
  }
}

PngImage read_png_file(const std::string& path, const PngExpect& expect) {
  // The lambda captures nothing, which is what lets it convert to the plain function pointer
  // read_picture_with takes.
  return read_picture_with(path, expect, [](const std::vector<std::uint8_t>& bytes, const PngExpect& e) {
    return read_png(bytes, e);
  });
}

}  // namespace kit
