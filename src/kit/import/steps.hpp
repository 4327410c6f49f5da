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

// Every problem an import meets, told together: the first kShown in full
// (on the terminal and in the report), the rest counted. A problem may
// belong to one pixel of a picture or page, which later steps then leave
// alone (so that it is told once).
class Problems {
 public:
  static constexpr std::size_t kShown = 50;
  void add(std::string text);
  // A problem of pixel p of `target` (a picture's index among the rendered
  // pictures, or page_target(i) for page i).
  void add_at(int target, std::size_t p, std::string text);
  bool at(int target, std::size_t p) const { return pixels_.count({target, p}) > 0; }
  bool empty() const { return count_ == 0; }
  std::size_t count() const { return count_; }
  const std::vector<std::string>& kept() const { return kept_; }
  // Forgets every problem added after the first n.
  void keep_first(std::size_t n);
  // Refuses (throws Refused) when any problem was met.
  void refuse_if_any() const;

 private:
  std::vector<std::string> kept_;
  std::set<std::pair<int, std::size_t>> pixels_;
  std::vector<std::pair<std::size_t, std::pair<int, std::size_t>>> marks_;  // (problem number, pixel), in turn
  std::size_t count_ = 0;
};
constexpr int page_target(std::size_t page) { return -1 - static_cast<int>(page); }

// The refusal of the problems an import has collected (they are in its
// Problems, not in the message).
class Refused : public Refusal {
 public:
  Refused() : Refusal("the edits were refused") {}
};

// "plbar000.png (3, 4)": a pixel as messages name it.
std::string where(const std::string& picture, int x, int y);
// "#rrggbb"
std::string hex_colour(std::uint32_t rgb);
// "1-15, 17-31" from values in rising order.
std::string ranges_text(const std::vector<int>& values);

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
  std::string sheet;               // the sprite sheet (export --sheet), or empty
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
  // Picture files of the folder that are not read (saved in another format
  // beside a picture or in its place, renamed): their names.
  std::vector<std::string> strays;
  // One line each for the missing and the strays, to warn of.
  std::vector<std::string> warnings;
  // The pictures taken from their frames in the sheet, as told.
  std::vector<std::string> from_sheet;
};
// With `strict`, a picture or page missing from the folder, or a picture
// file that is not read, is refused. A sprite frame edited in the sheet
// (export --sheet) is an edit of its picture, placed by the atlas.
// A pixel that cannot be read as an edit (alpha between 0 and 255, a
// colour a page cannot hold) is a problem of `problems` and stays as it was.
Targets read_targets(const Folder& folder, const Source& source, bool strict, Problems& problems);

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
  Layer layer{};  // the page pixel as the picture pixel showed it (its part, sub-palette, mirroring)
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
  std::set<std::int64_t> high;  // the cell blocks holding a byte above 127 (blocks_above_127)
};
class PageFinder;
Solution solve(const Source& source, const Targets& targets, const ImportOptions& options, Problems& problems, PageFinder& pages);

// "part 1, sub-palette 1: indices 17-31" (with "8-bit" and the mirroring
// where they apply): the part that lays page pixel `l` on a sprite pixel,
// and the indices it can show there. Empty for a page grid.
std::string part_text(const Layer& l, const std::set<std::int64_t>& high);

// Where a page pixel lies among the export's page pictures, for the way
// out of a refusal: "edit pages/page003.png (5, 6)" (with "export with
// --pages and" first when the export has no pages; they are then rendered
// on the first question).
class PageFinder {
 public:
  explicit PageFinder(const Source& source) : source_(source) {}
  // The page picture and pixel, or empty when no page shows it.
  std::string spot(const PagePixel& px);
  // "edit pages/page003.png (5, 6) instead", or empty.
  std::string way_out(const PagePixel& px);

 private:
  const Source& source_;
  bool indexed_ = false;
  std::map<PagePixel, std::string> spots_;
};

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
  bool whole = true;  // false: a block could not take its edit (a problem told) and was left as it was
};

// G: F with the assigned values. With `unread` (the bytes of F no item of
// its layout takes), a block made anew moves only the bytes up to the first
// stretch of unread zeros after it that can take up its growth (the filler
// before items a family finds at fixed offsets), and everything from there
// on stays; G is then empty when there is no such stretch.
// A block that cannot take its edit in place (`keep`) is a problem of
// `problems` when it is given, and stays as it is; without it the place
// refuses.
Placed place(const Bytes& f, const Assignments& assigned, Placement layout, const std::vector<char>* unread = nullptr,
             Problems* problems = nullptr);

// ---------------------------------------------------------------- check

// A picture or page whose pixels or colours change in G, and why: "edited"
// (its PNG), "shared page pixel" (it shows page pixels an edit elsewhere
// changed: a page edit, or a picture's edit of the pages), "propagated"
// (the same, allowed by --propagate), "colour word" (a colour word it shows
// was edited).
struct Change {
  std::string file;
  std::vector<std::string> why;
};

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
  // The blocks holding a byte above 127 (for the words of a part's indices).
  const std::set<std::int64_t>* high = nullptr;
};
// G's pictures and pages against the targets, and G against F outside the
// ranges rewritten. Returns every picture and page that changes, and why;
// each pixel that is not as it should be is a problem of `problems` (and
// G's not converting, or making other pictures, refuses at once).
std::vector<Change> check(const CheckBasis& basis, const Placed& placed, Problems& problems, PageFinder& pages);

}  // namespace kit::importer
