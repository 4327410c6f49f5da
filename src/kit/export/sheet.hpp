// Sprite sheets: every sprite frame of one input on one PNG, with an
// atlas in the "frames" hash layout that common 2-D engines and texture
// tools read: per frame its rectangle on the sheet, whether it was trimmed,
// the kept rectangle inside the source picture (spriteSourceSize), the
// source picture size and the pivot at the frame origin, as fractions of the
// source size (also given as "anchor", the name some engines read); and an
// "animations" block, name to frame keys in order, as PixiJS reads it.
//
// Frames are trimmed to their non-transparent pixels (index 0 is the
// transparent colour) unless the sheet is opaque; a frame with no visible
// pixel keeps one transparent pixel, since a rectangle must not be empty.
// Frames are packed on shelves, tallest first, one transparent pixel apart.
//
// The sheet decodes to the same RGBA pixels whatever its form: indexed when
// the frames show at most 255 colours (entry 0 transparent black, then each
// colour in the order the frames first show it), else RGBA; rows unfiltered
// either way, since its pixels are palette colours, on which the filters
// cost time and bytes. It is composed and deflated a stripe of rows at a
// time (zstream.hpp), on the spare cores of the run where there are any, so
// its memory does not grow with the sheet and its bytes do not depend on
// the cores.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kit/io/colours.hpp"

namespace kit {

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
};

// A frame taken from memory instead of its picture file: only the rectangle
// the sheet shows of it (the trimmed one, or all of an opaque frame).
struct HeldFrame {
  int source_w = 0, source_h = 0;  // the picture's size
  Rect kept;                        // inside the picture
  std::vector<std::uint8_t> pixels;  // kept.w x kept.h indices, top row first
  ColourTable colours{};
  std::array<bool, kColourCount> used{};  // the indices among its pixels
};
// The held copy of a picture of w x h pixels given bottom row first (as a
// bitmap keeps them), with its colour table.
std::shared_ptr<const HeldFrame> hold_frame(int w, int h, const std::uint8_t* bottom_up, const std::uint8_t* colour_table,
                                            bool opaque);

struct SheetFrame {
  std::string key;       // the frame's name in the atlas
  std::string bmp_path;  // its finished picture file, when it is not held
  int origin_x = 0;      // canvas point of the frame origin
  int origin_y = 0;
  std::shared_ptr<const HeldFrame> held;  // the frame in memory, or null
};

// A frame list or frame set of the input: its name and its frames' keys in
// drawing order.
struct Animation {
  std::string name;
  std::vector<std::string> frames;
};

struct SheetSize {
  int w = 0, h = 0;
};

// Places rectangles of the given sizes (w, h of each Rect; x, y ignored) on
// shelves in a sheet about as wide as it is tall; returns them with x, y set,
// in the order given, and the sheet size through `sheet`.
std::vector<Rect> pack_shelves(const std::vector<Rect>& sizes, int padding, SheetSize& sheet);

class Folder;
class FileSet;
class CleanupList;
class SpareCores;

struct SheetSettings {
  bool opaque = false;
  bool compact = false;  // a higher deflate level
  SpareCores* cores = nullptr;  // cores the stripes may borrow, or none
  std::size_t stripe_bytes = std::size_t{1} << 20;  // the rows deflated as one stripe (one row at least)
};

// Writes the sheet and its atlas (image named by the sheet file's name) as
// temporaries in `folder`, added to `files` to be put in place with the
// rest. Frames whose picture has no pixels are left out. The atlas's
// "animations" block lists each animation by the frames of it that are on
// the sheet; one with none there is left out. Returns the number of frames
// placed; with none, no file is written. Throws kit::Error.
int write_sheet(const std::vector<SheetFrame>& frames, const std::vector<Animation>& animations,
                const SheetSettings& settings, const Folder& folder, const std::string& png_name, const std::string& atlas_name, FileSet& files,
                CleanupList* cleanup);

}  // namespace kit
