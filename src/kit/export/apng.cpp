/*
 * Builds an animated PNG in memory from sprite frames of different sizes and origins. make_apng
 * first finds the box that holds the frames with their origins on one point, then chooses between
 * palette and RGBA pixels for the whole file, and writes the header chunks. After that each frame
 * is drawn onto a full-size canvas, compressed and appended behind its control chunk. The chunks
 * are appended in the order readers expect, so the blocks below cannot be rearranged freely.
 */
#include "kit/export/apng.hpp"

#include <algorithm>
#include <memory>
#include <new>
#include <string_view>

#include "kit/io/deflate.hpp"

namespace kit {

namespace {

// PNG numbers have the high byte first: 0x01020304 is stored as 01 02 03 04.
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 24));
  out.push_back(static_cast<std::uint8_t>(v >> 16));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}
void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

// The length counts the data alone, while the checksum covers the type and the data; start is
// therefore taken after the length is written.
void chunk(std::vector<std::uint8_t>& file, std::string_view type, const std::vector<std::uint8_t>& data) {
  put32(file, static_cast<std::uint32_t>(data.size()));
  const std::size_t start = file.size();
  file.insert(file.end(), type.begin(), type.end());
  file.insert(file.end(), data.begin(), data.end());
  put32(file, crc32(0, file.data() + start, file.size() - start));
}

// Through the deflate backend of the PNG writers (libdeflate or zlib),
// which throws std::bad_alloc when it has no memory.
struct Compressor {
  // Mutable because zlib() is const but compressing works on the deflater.
  mutable WholeDeflater c{6};
  std::vector<std::uint8_t> zlib(const std::vector<std::uint8_t>& raw) const {
    std::vector<std::uint8_t> out(c.bound(raw.size()));
    // The buffer is first made as large as the worst case needs, then cut to the size really
    // written.
    out.resize(c.compress(raw.data(), raw.size(), out.data(), out.size()));
    return out;
  }
};

}  // namespace

std::vector<std::uint8_t> make_apng(const std::vector<ApngFrame>& frames, bool opaque, int fps) {
  if (frames.empty()) return {};
  // The box that holds every frame with its origin on one point.
  int left = 0, top = 0, right = 0, bottom = 0;
  bool first = true;
  for (const ApngFrame& f : frames) {
    // Edges relative to the origin point: a 10 x 20 frame with origin 4, 15 spans -4 to 6 across
    // and -15 to 5 down. The first flag makes the box start from a real frame; starting from zeros
    // would stretch it to the origin point even when that lies outside the frames.
    const int l = -f.origin_x, t = -f.origin_y, r = f.width - f.origin_x, b = f.height - f.origin_y;
    left = first ? l : std::min(left, l);
    top = first ? t : std::min(top, t);
    right = first ? r : std::max(right, r);
    bottom = first ? b : std::max(bottom, b);
    first = false;
  }
  // PNG allows no zero width or height, so frames that are all empty still get a canvas of one
  // pixel.
  const int w = std::max(1, right - left), h = std::max(1, bottom - top);
  const bool indexed = std::all_of(frames.begin(), frames.end(), [&](const ApngFrame& f) { return f.colours == frames[0].colours; });
  const std::size_t bpp = indexed ? 1 : 4;

  std::vector<std::uint8_t> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  std::vector<std::uint8_t> data;
  put32(data, static_cast<std::uint32_t>(w));
  put32(data, static_cast<std::uint32_t>(h));
  data.insert(data.end(), {8, static_cast<std::uint8_t>(indexed ? 3 : 6), 0, 0, 0});
  chunk(file, "IHDR", data);
  data.clear();
  put32(data, static_cast<std::uint32_t>(frames.size()));
  put32(data, 0);  // loops for ever
  chunk(file, "acTL", data);
  if (indexed) {
    data.clear();
    for (int c = 0; c < 256; ++c) {
      data.push_back(frames[0].colours[4 * c + 2]);
      data.push_back(frames[0].colours[4 * c + 1]);
      data.push_back(frames[0].colours[4 * c]);
    }
    chunk(file, "PLTE", data);
    // One alpha byte covers entry 0; palette entries beyond the end of tRNS are opaque.
    if (!opaque) chunk(file, "tRNS", {0});
  }
  const Compressor compressor;
  // fcTL and fdAT chunks share this count without gaps: the first frame uses 0, the second 1 and
  // 2, the third 3 and 4.
  std::uint32_t sequence = 0;
  // Every row starts with a filter byte, left 0 for no filter, so an RGBA row of 10 pixels takes
  // 41 bytes.
  const std::size_t row = 1 + static_cast<std::size_t>(w) * bpp;
  std::vector<std::uint8_t> raw;
  for (std::size_t k = 0; k < frames.size(); ++k) {
    const ApngFrame& f = frames[k];
    data.clear();
    put32(data, sequence++);
    put32(data, static_cast<std::uint32_t>(w));
    put32(data, static_cast<std::uint32_t>(h));
    put32(data, 0);
    put32(data, 0);
    put16(data, 1);
    put16(data, static_cast<std::uint16_t>(std::max(1, fps)));
    data.push_back(0);  // dispose: none
    data.push_back(0);  // blend: source
    chunk(file, "fcTL", data);
    // The frame on the canvas: colour 0 (transparent) around it.
    raw.assign(row * static_cast<std::size_t>(h), 0);
    // Never negative, as left and top are the minimum over the frames. With left at -4, a frame
    // whose origin_x is 1 starts in column 3.
    const int at_x = -f.origin_x - left, at_y = -f.origin_y - top;
    for (int y = 0; y < f.height; ++y) {
      std::uint8_t* dst = raw.data() + static_cast<std::size_t>(at_y + y) * row + 1 + static_cast<std::size_t>(at_x) * bpp;
      const std::uint8_t* src = f.pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(f.width);
      if (indexed) {
        std::copy_n(src, f.width, dst);
        continue;
      }
      for (int x = 0; x < f.width; ++x, dst += 4) {
        const std::uint8_t v = src[x];
        dst[0] = f.colours[4 * v + 2];
        dst[1] = f.colours[4 * v + 1];
        dst[2] = f.colours[4 * v];
        dst[3] = (v == 0 && !opaque) ? 0 : 255;
      }
    }
    if (!indexed && opaque) {
      // The canvas around an opaque frame shows colour 0 of that frame.
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          std::uint8_t* p = raw.data() + static_cast<std::size_t>(y) * row + 1 + static_cast<std::size_t>(x) * 4;
          const bool inside = x >= at_x && x < at_x + f.width && y >= at_y && y < at_y + f.height;
          if (!inside) {
            p[0] = f.colours[2];
            p[1] = f.colours[1];
            p[2] = f.colours[0];
            p[3] = 255;
          }
        }
      }
    }
    const std::vector<std::uint8_t> packed = compressor.zlib(raw);
    // The first frame goes into IDAT, which has no sequence number; later ones need fdAT, which
    // begins with one.
    if (k == 0) {
      chunk(file, "IDAT", packed);
    } else {
      data.clear();
      put32(data, sequence++);
      data.insert(data.end(), packed.begin(), packed.end());
      chunk(file, "fdAT", data);
    }
  }
  chunk(file, "IEND", {});
  return file;
}

}  // namespace kit
