// A sequence of sprite frames as one animated PNG (`celkit export --apng`):
// every frame on one canvas with its frame origin on one point (the canvas
// is the box that holds them all so placed), shown at a fixed rate and
// looping. When every frame has the same colours the file is indexed, with
// that palette and colour 0 transparent unless opaque; frames of different
// palettes give an RGBA file of the colours they show.
//
// Each frame is a whole canvas (fcTL with no offset, blend "source",
// dispose "none"), so any reader shows exactly the frame, whatever it does
// with the one before; the first is also the still picture readers without
// animation show.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace kit {

struct ApngFrame {
  int width = 0, height = 0;
  int origin_x = 0, origin_y = 0;      // the canvas point of the frame origin
  std::vector<std::uint8_t> pixels;     // width x height indices, top row first
  std::array<std::uint8_t, 1024> colours{};  // blue, green, red, 0 per entry
};

// The whole file. `fps`: frames a second.
std::vector<std::uint8_t> make_apng(const std::vector<ApngFrame>& frames, bool opaque, int fps);

}  // namespace kit
