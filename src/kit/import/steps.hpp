// The importer's five steps (import.hpp tells what import does), each of
// which may refuse:
//
//   manifest and F: the folder's manifest names F's kind, size and SHA-256;
//   targets:        every picture of the export against F's rendering; an
//                   indexed PNG whose palette is the export's gives indices,
//                   any other PNG gives colours, matched to indices below;
//   solve:          for each changed pixel, the page pixel that shows there
//                   (or, if it cannot take the value, one drawn over it) gets
//                   the value that makes the pixel right; every page pixel
//                   takes one value only;
//   place:          raw bytes are patched, cell blocks re-coded (spliced to
//                   their length, or with reflow made anew, moving what
//                   follows);
//   check:          G converted in memory must give every edited picture as
//                   edited and every other one as before (or, with
//                   --propagate, the changes of shared page pixels, listed).
//
// Pixel model: a sprite pixel shows the last opaque page pixel laid on it,
// plus its part's shift; page value 0 is transparent, 4-bit pages hold 1-15,
// 8-bit pages 1-255 (1-127 in a cell block that holds no byte above 127,
// where such a value would turn the block's pages into 4-bit ones). A page-grid pixel shows its page
// byte as it is.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kit/import/import.hpp"
#include "kit/io/colours.hpp"
#include "kit/io/error.hpp"
#include "kit/io/files.hpp"
#include "kit/model/trace.hpp"

namespace kit::importer {

using Bytes = std::vector<std::uint8_t>;

// An edit that cannot be honoured: exit code 1, nothing written.
class Refusal : public Error {
 public:
  using Error::Error;
};

// "plbar000.png (3, 4)": a pixel as messages name it.
std::string where(const std::string& picture, int x, int y);
// "#rrggbb"
std::string hex_colour(std::uint32_t rgb);

// ---------------------------------------------------------------- manifest

struct ExportedPicture {
  std::string file;     // the PNG in the folder
  std::string picture;  // the converter's name (".bmp")
  int width = 0, height = 0;
};
struct ExportRecord {
  std::string path;
  int kind = -1;
  std::uint64_t size = 0;
  std::string sha256;
  bool opaque = false;
  ManifestOptions options;  // as the export recorded them
  std::vector<ExportedPicture> pictures;
  std::vector<std::string> pages;  // page PNGs in the order of first use (export --pages)
};

// What the import starts from: the export folder, its manifest, F and F's
// rendering (with its pages when the export has them).
struct Source {
  Folder folder;  // everything the export holds is read from it
  ExportRecord manifest;
  Bytes f;
  Rendering before;
};
// The outputs checked against everything the import reads, the manifest of
// the folder, F checked against it, and F rendered.
Source read_source(const ImportOptions& options);

// ---------------------------------------------------------------- targets

constexpr std::uint32_t kTransparent = 0xFF000000u;  // a target "colour" for alpha 0

// What one picture of the export should show: an index per pixel, or where
// an RGB picture gave a colour that is not the pixel's own, that colour.
struct Target {
  std::string file;
  int picture = -1;  // index among the rendered pictures
  bool edited = false;
  std::vector<std::int16_t> index;   // -1: see colour
  std::vector<std::uint32_t> colour;  // RGB, or kTransparent
  std::vector<std::pair<int, std::uint32_t>> palette;  // changed PLTE entries: (index, RGB)
};

// A changed page pixel: (pixel, value).
using PageChange = std::pair<std::size_t, std::uint8_t>;

struct Targets {
  std::vector<Target> pictures;  // one per picture of the manifest
  std::set<int> edited;          // the rendered pictures edited
  std::vector<std::vector<PageChange>> page_changes;  // per page of the manifest
  std::vector<std::string> edited_pages;              // their files
  std::vector<std::string> missing;  // pictures and pages of the manifest not in the folder (taken as unchanged)
};
// With `strict`, a picture or page missing from the folder is refused.
Targets read_targets(const Folder& folder, const Source& source, bool strict = false);

// The cell blocks (by offset) that hold a byte above 127 in the pages or
// the traced pictures of a rendering: their pages are 4-bit already when
// read as sprite pages, so another such byte changes nothing of that.
std::set<std::int64_t> blocks_above_127(const Rendering& rendering);

// ---------------------------------------------------------------- solve

// Marks the bytes of a colour word among the page pixels (whole bytes).
constexpr std::uint8_t kColourByte = 3;

// A page pixel: its byte's source and which half of it (or a colour word's byte).
struct PagePixel {
  ByteSource source;
  std::uint8_t nibble;
  bool operator<(const PagePixel& o) const;
};
struct Assignment {
  std::uint8_t value;
  std::string picture;
  int x, y;
};
using Assignments = std::map<PagePixel, Assignment>;

struct Solution {
  Assignments assigned;  // every page pixel and colour word byte given a value
  // F with the page edits and colour words alone, when pages and pictures
  // are both edited (else empty).
  Bytes pages_only;
  std::vector<std::string> notes;  // colours rounded, colours taken as the nearest
  std::vector<std::string> rounded;  // the notes of the colours rounded alone
  // --nearest, per picture in the order met: how many of its pixels took
  // the nearest colour they can show, and the indices they took.
  struct Nearest {
    std::string picture;
    long pixels = 0;
    std::set<int> indices;
  };
  std::vector<Nearest> nearest;
};
Solution solve(const Source& source, const Targets& targets, const ImportOptions& options);

// ---------------------------------------------------------------- place

struct Range {
  std::int64_t offset = 0, size = 0;
  std::string item;
};
struct Move {
  std::int64_t block = 0;  // the grown (or shrunk) block
  std::int64_t from = 0;   // F's bytes from here on
  std::int64_t by = 0;     // move by this many bytes in G
  std::int64_t until = -1;  // up to here (taken up by zeros there), or -1: to the end
};
struct Placed {
  Bytes g;
  std::vector<Range> ranges;  // rewritten, in file order
  std::vector<Move> moves;
};

// G: F with the assigned values. With `unread` (the bytes of F no item of
// its layout takes), a block made anew moves only the bytes up to the first
// stretch of unread zeros after it that can take up its growth (the filler
// before items a family finds at fixed offsets), and everything from there
// on stays; G is then empty when there is no such stretch.
Placed place(const Bytes& f, const Assignments& assigned, Placement layout, const std::vector<char>* unread = nullptr);

// ---------------------------------------------------------------- check

struct CheckBasis {
  const Source& source;
  const Targets& targets;
  const std::vector<std::string>& notes;
  // The pictures the page edits alone change, as they then look.
  const std::map<int, Bytes>& by_pages;
  bool propagate = false;
  bool round_colours = false;
  // Everything assigned: a colour word that is also read as part of the
  // file's layout is named when G would not be read as F is.
  const Assignments* assigned = nullptr;
};
// G's pictures and pages against the targets, and G against F outside the
// ranges rewritten. Returns the pictures and pages that change without
// being edited (shared page pixels); refuses otherwise.
std::vector<std::string> check(const CheckBasis& basis, const Placed& placed);

}  // namespace kit::importer
