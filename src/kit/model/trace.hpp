// Conversions in memory with their pictures traced back to file bytes, for
// the importer: every picture's pixels and colour table and, for the
// pictures asked for, every page pixel laid on each picture pixel (in drawing
// order) with the file byte it came from — read raw from the file, or an
// output byte of a cell block.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "kit/io/colours.hpp"


namespace kit {

// Where a page byte came from.
struct ByteSource {
  enum Kind : std::uint8_t { None, Raw, Cells } kind = None;
  std::int64_t at = 0;      // Raw: its file offset; Cells: the file offset of the block's length field
  std::uint32_t index = 0;  // Cells: its index in the block's output
  bool operator==(const ByteSource&) const = default;
};

// One page pixel laid on a picture pixel.
struct Layer {
  ByteSource source;
  std::uint8_t nibble = 0;  // 0: the whole byte; 1: its low half; 2: its high half
  std::uint8_t value = 0;   // the page pixel's value when it was drawn
  std::uint8_t shift = 0;   // added to an opaque value (a part's sub-palette times 16)
  bool grid = false;        // a page grid: drawn as it is, 0 included
  std::uint8_t flips = 0;   // the part's mirroring: 1 left-right, 2 top-bottom
  std::uint16_t part = 0;   // the part's number within the picture (drawing order)
};

struct TracedPicture {
  std::string name;  // the converter's name (".bmp")
  int width = 0;
  int height = 0;
  bool sprite = false;
  std::vector<std::uint8_t> pixels;  // colour indices, rows top first
  ColourTable colour_table{};
  // Where the palette's 512 bytes came from (two per colour word, low byte
  // first); None where they are no file bytes (cleared, or constants).
  std::array<ByteSource, 512> palette_sources{};
  bool traced = false;
  // Traced only: the layers of pixel p are layers[first[p] .. first[p + 1]).
  std::vector<std::uint32_t> first;
  std::vector<Layer> layers;
};

// One part's use of a texture page.
struct PageUse {
  int picture = 0;  // number of the picture (finishing order)
  int part = 0;     // the part's number within the picture (drawing order)
  int src_x = 0, src_y = 0, w = 0, h = 0;  // the rectangle taken from the page
  int x = 0, y = 0;                         // where it lands on the picture
};

// A texture page as parts drew from it: one logical page (128 x 128 pixels
// of 8 or 4 bits) with the content it had between two fills of its buffer.
struct PageSnapshot {
  int page_no = 0;  // logical page number, as part records name it
  bool four_bit = false;
  int sub_palette = 0;  // of its first use: page value v shows as colour v + 16 * sub_palette
  ColourTable colour_table{};  // of the first picture that used it
  std::vector<std::uint8_t> values;  // 128 x 128 page pixel values, rows top first
  std::vector<Layer> sources;        // per page pixel: its source and half byte
  std::vector<PageUse> uses;
};

struct Rendering {
  bool ok = false;
  std::string message;  // when !ok: the converter's fault in celkit's form, or what the importer could not hold
  std::vector<TracedPicture> pictures;  // in the order they were finished
  std::vector<PageSnapshot> pages;      // with `pages`: in the order of first use
  // The items of the file's layout the conversion read: offset and size.
  std::vector<std::pair<std::int64_t, std::int64_t>> items;
};

// Converts `file` as the given kind, tracing the pictures whose number (in
// finishing order) `trace` accepts, and with `pages` taking a snapshot of
// every texture page that parts draw from. Pictures larger than
// `max_pixels` make the rendering fail.
Rendering render(const std::vector<std::uint8_t>& file, int kind, const std::function<bool(int)>& trace, bool pages = false,
                 std::size_t max_pixels = std::size_t{64} << 20);

}  // namespace kit
