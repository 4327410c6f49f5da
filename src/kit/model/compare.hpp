// Two exports side by side (`celkit compare`): inputs matched by kind and
// folder, pictures by name, and what differs between them.
//
// A picture's pixels are compared as they are seen: the colour each pixel
// shows (its palette entry for an indexed PNG), every fully transparent
// pixel alike. Pictures of different sizes are compared on their common
// top-left area, and every pixel outside it counts as changed. Palettes
// (of indexed PNGs) are compared entry by entry, red, green, blue and
// alpha; an entry one of them lacks is changed.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "kit/model/exported.hpp"

namespace kit {

struct PictureChange {
  enum Sort { Added, Removed, Changed };
  Sort sort = Changed;
  std::string name;
  std::string a_file, b_file;  // paths on disk, empty for a side that has none
  int aw = 0, ah = 0, bw = 0, bh = 0;
  std::int64_t pixels = 0;     // pixels whose colour differs
  int box_x = 0, box_y = 0, box_w = 0, box_h = 0;  // their bounding box (0 x 0 for none)
  std::vector<int> palette;    // palette entries that differ
  // With masks kept and palette entries that differ: both palettes, red,
  // green, blue and alpha per entry.
  std::vector<std::array<std::uint8_t, 4>> a_palette, b_palette;
  std::vector<std::string> facts;  // "origin: {…} → {…}", for facts of the manifest that differ
  // width x height of the larger of the two, one byte a pixel: 1 where the
  // colour differs (for the difference view), empty when no pixel does.
  int mask_w = 0, mask_h = 0;
  std::vector<std::uint8_t> mask;
};

struct InputChange {
  std::string folder;  // relative to both roots
  std::string kind;
  std::string family;
  bool only_a = false, only_b = false;  // the input is in one export alone
  std::vector<std::string> facts;       // input-wide facts that differ, "input_sha256: … → …"
  std::vector<PictureChange> pictures;  // in B's order, then the removed ones in A's
  int same = 0;                         // pictures alike
  bool differs() const { return only_a || only_b || !facts.empty() || !pictures.empty(); }
};

struct Comparison {
  std::vector<InputChange> inputs;  // every input of either, in folder order
  bool differs() const;
};

// Compares every matched picture (reading both PNG or BMP files, with their
// bounds); throws kit::Error for a picture file that cannot be read.
// `keep_masks`: keep each changed picture's mask for a gallery.
Comparison compare_exports(const std::vector<ExportedInput>& a, const std::vector<ExportedInput>& b, bool keep_masks);

}  // namespace kit
