// The gallery that `celkit export --html` writes beside an export: a static
// site that works opened straight from disk. index.html at the root of the
// output folder shows one card per input; NAME/index.html shows one input's
// pictures, parts, animations, palettes and layout items. A browser will not
// fetch JSON from a file:// page, so each page's data is a script beside it
// (index-data.js, NAME/page-data.js) that sets window.CELKIT_DATA; the page
// template, script and style are carried inside celkit and written to
// gallery/ at the root.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kit/io/colours.hpp"
#include "kit/model/conversion.hpp"

namespace kit {

// A picture as the gallery shows it.
struct GalleryPicture {
  PictureRecord record;  // size, origin, parts, banks, sequence and completeness, as converted
  std::string file;  // its file in the input's folder; empty when it has none (no pixels, or not written)
  std::string name;  // "plbar000"
  std::string role;  // as in the manifest: "sprite_frame", "screen", "page_column", "background"
  int palette = -1;  // index into GalleryInput::palettes, -1 when unknown
  std::vector<int> part_pages;  // per part, its index in GalleryFiles::pages (-1: none); empty without pages
};

struct GallerySequence {
  std::string name;         // as in the manifest: "frame_set_0", "frame_list_2", ...
  std::vector<int> frames;  // picture indexes, in the order they were drawn
  std::string apng;         // its animated PNG in the input's folder, when written
};

// The other files the export wrote in the input's folder, each linked from
// the input's page; empty names for those not written.
struct GalleryFiles {
  std::string manifest;  // "D_PLBARO.json"
  std::string sheet;     // "D_PLBARO_sheet.png"
  std::string atlas;     // "D_PLBARO_sheet.json"
  std::vector<std::string> palettes;  // "D_PLBARO_palette_0.gpl", ...
  std::string sub_palettes;           // "D_PLBARO_sub_palettes.gpl"
  struct Page {
    std::string file;  // "pages/page000.png"
    int page = 0;      // the page number the parts give
    int bits = 8;
    int sub_palette = 0;
    std::vector<std::pair<int, int>> users;  // picture index, part index
  };
  std::vector<Page> pages;
};

struct GalleryInput {
  std::string folder;  // the input's output folder, relative to the output root ("d_plbaro")
  std::string input;   // the input path as given
  std::string kind;    // "D_PLBARO"
  std::string family;  // "portrait"
  std::optional<std::uintmax_t> size;  // the input's size in bytes
  std::string sha256;  // hex, when known
  bool complete = true;
  std::string error;  // why it failed, one line
  std::vector<GalleryPicture> pictures;
  std::vector<GallerySequence> sequences;
  std::vector<Palette> palettes;
  std::vector<LayoutItem> items;  // in file order
  GalleryFiles files;
};

// What the index shows of one input.
struct GalleryCard {
  std::string kind;
  std::string family;
  std::string input;
  std::string page;  // relative to the output root ("d_plbaro/index.html")
  bool complete = true;
  std::string error;
  int pictures = 0;
  int frames = 0;
  struct Thumb {
    std::string file;  // relative to the output root
    int width = 0;
    int height = 0;
  };
  std::vector<Thumb> thumbs;
  std::vector<std::string> names;  // every picture's name, for the index's search
};

// The palette's index in `palettes`, added when it is not there yet.
int palette_index(std::vector<Palette>& palettes, const Palette& palette);

// An input's page: its two files, to be put in the input's folder with the
// input's other files, and its card for the index.
struct InputPage {
  static constexpr const char* kHtml = "index.html";
  static constexpr const char* kData = "page-data.js";
  std::string html;
  std::string data;
  GalleryCard card;
};
InputPage make_input_page(const GalleryInput& input);

// Writes root/index.html, root/index-data.js and the shared files in
// root/gallery/. `problems` are the paths that were not exported, with why.
// With `sync`, each file reaches the disk before it is renamed into place.
void write_gallery_index(const std::string& root, const std::vector<GalleryCard>& cards,
                         const std::vector<std::string>& problems, bool sync = true);

// The pieces every gallery page is made of, for the gallery of `celkit
// compare` (compare_gallery.hpp) too.
namespace gallery_page {
// A path as a relative URL: every byte but the unreserved ones and '/'
// percent-encoded.
std::string url_of(const std::string& path);
// The page's HTML from the template: `page` is the script's page name,
// `root` the way up to the gallery's root ("../"), `data` the data script.
std::string html(const std::string& title, const std::string& page, const std::string& root, const std::string& data);
// "window.CELKIT_DATA = JSON;"
std::string data_script(const std::string& json);
// "../" once per folder level of `folder` below the root.
std::string root_from(const std::string& folder);
// root/gallery/gallery.js and gallery.css (`sync`: put on the disk).
void write_assets(const std::string& root, bool sync);
}  // namespace gallery_page

}  // namespace kit
