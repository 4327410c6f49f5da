/*
 * Writes the pages that show how two exports differ. write_compare_gallery makes the root folder
 * and the shared assets, then goes through the inputs: one with a picture file on either side gets
 * its own page from write_input_page, and every input gets an entry with its counts in the index.
 * A page is an HTML shell that loads a script of JSON data, with picture copies and masks of the
 * changed pixels in folders beside it. An input's files are gathered in one FileSet and committed
 * together, and the index follows when all the pages are done.
 */
#include "kit/export/compare_gallery.hpp"

#include <array>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "kit/export/gallery.hpp"
#include "kit/io/error.hpp"
#include "kit/io/files.hpp"
#include "kit/io/png_encode.hpp"
#include "kit/io/png_read.hpp"
#include "kit/io/version.hpp"

namespace fs = std::filesystem;

namespace kit {

namespace {

using Json = nlohmann::ordered_json;

// Indent -1 gives one compact line. Names can hold bytes that are not UTF-8, on which dump would
// throw by default; the replace handler substitutes them.
std::string dumped(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Changed leaves the switch for the shared return at the end, which also gives a result for a
// value outside the enumeration.
const char* sort_name(PictureChange::Sort s) {
  switch (s) {
    case PictureChange::Added: return "added";
    case PictureChange::Removed: return "removed";
    case PictureChange::Changed: break;
  }
  return "changed";
}

// Gives eight digits per entry, two for each of its four bytes in stored order, high half first:
// 255, 0, 16, 0 becomes ff001000.
std::string palette_hex(const std::vector<std::array<std::uint8_t, 4>>& p) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (const auto& c : p) {
    for (std::uint8_t v : c) {
      out.push_back(hex[v >> 4]);
      out.push_back(hex[v & 15]);
    }
  }
  return out;
}

// A copy of a picture file in `folder` (bounded by the picture's size).
void stage_copy(FileSet& staged, const Folder& folder, const std::string& from, int w, int h, CleanupList* cleanup) {
  const fs::path p = path_of(from);
  const Folder source = Folder::to_read(p.parent_path().string());
  const std::vector<std::uint8_t> bytes = *read_below(source, p.filename().string(), png_bytes_limit(w, h));
  // The copy keeps the leaf name of its source, because write_input_page builds the link from that
  // same name.
  AtomicFile file(folder, p.filename().string(), cleanup);
  file.write(bytes.data(), bytes.size());
  staged.add(std::move(file));
}

// The changed pixels as a picture: index 1 (magenta) where the colour
// differs, index 0 (transparent) elsewhere.
void stage_mask(FileSet& staged, const Folder& folder, const std::string& name, const PictureChange& c,
                PngEncoder& encoder, CleanupList* cleanup) {
  // The mask has its top row first and the encoder is given the bottom row first, so the rows are
  // mirrored: of three rows, row 0 goes to row 2 and row 1 stays.
  std::vector<std::uint8_t> bottom_up(c.mask.size());
  const auto w = static_cast<std::size_t>(c.mask_w);
  for (int y = 0; y < c.mask_h; ++y) {
    std::copy_n(c.mask.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(y) * w), w,
                bottom_up.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(c.mask_h - 1 - y) * w));
  }
  // Four bytes per entry with blue first, so entry 1 starts at byte 4 and has its red at byte 6.
  // The mask values serve directly as indices into this table.
  std::array<std::uint8_t, 1024> table{};
  table[4] = 255;  // blue
  table[6] = 255;  // red
  const IndexedPicture picture{c.mask_w, c.mask_h, bottom_up.data(), table.data(), true};
  // The result is a reference, so it is written out before the shared encoder takes another
  // picture.
  const std::vector<std::uint8_t>& png = encoder.encode(picture, true);
  AtomicFile file(folder, name, cleanup);
  file.write(png.data(), png.size());
  staged.add(std::move(file));
}

// The folder of an input's page: its own folder, or, for two input folders
// compared themselves (folder "."), one named after its kind.
std::string page_folder(const InputChange& in) {
  if (in.folder != ".") return in.folder;
  std::string name = in.kind;
  // Lower case, as the export names the folder of a kind.
  for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return name;
}

// An input that differs in its facts alone, or whose pictures have no file on either side, gets no
// page; its index entry then has null for the link.
bool has_page(const InputChange& in) {
  for (const PictureChange& c : in.pictures) {
    if (!c.a_file.empty() || !c.b_file.empty()) return true;
  }
  return false;
}

// The input's page and its pictures, put in place together.
void write_input_page(const std::string& root, const InputChange& in, const std::string& a_name,
                      const std::string& b_name, PngEncoder& encoder, CleanupList* cleanup) {
  const Folder dir = Folder::open((path_of(root) / path_of(page_folder(in))).string(), true);
  // Each folder is opened at the first picture that needs it, so an input without files on side A
  // never opens a. They are declared before staged so that the staged files go away before the
  // folders they are in.
  std::optional<Folder> a_dir, b_dir, diff_dir;
  FileSet staged(cleanup);
  Json pictures = Json::array();
  for (const PictureChange& c : in.pictures) {
    const std::string a_leaf = path_of(c.a_file).filename().string();
    const std::string b_leaf = path_of(c.b_file).filename().string();
    if (!c.a_file.empty()) {
      if (!a_dir) a_dir.emplace(Folder::open(dir.file("a"), true));
      stage_copy(staged, *a_dir, c.a_file, c.aw, c.ah, cleanup);
    }
    if (!c.b_file.empty()) {
      if (!b_dir) b_dir.emplace(Folder::open(dir.file("b"), true));
      stage_copy(staged, *b_dir, c.b_file, c.bw, c.bh, cleanup);
    }
    std::string diff;
    // Without a mask diff stays empty and its link below becomes null, like the link of a side
    // that has no file.
    if (!c.mask.empty()) {
      if (!diff_dir) diff_dir.emplace(Folder::open(dir.file("diff"), true));
      diff = c.name + ".png";
      stage_mask(staged, *diff_dir, diff, c, encoder, cleanup);
    }
    Json entry{{"name", c.name},
               {"sort", sort_name(c.sort)},
               {"a", c.a_file.empty() ? Json(nullptr) : Json(gallery_page::url_of("a/" + a_leaf))},
               {"b", c.b_file.empty() ? Json(nullptr) : Json(gallery_page::url_of("b/" + b_leaf))},
               {"diff", diff.empty() ? Json(nullptr) : Json(gallery_page::url_of("diff/" + diff))},
               {"aw", c.aw}, {"ah", c.ah}, {"bw", c.bw}, {"bh", c.bh},
               {"pixels", c.pixels},
               {"box", Json::array({c.box_x, c.box_y, c.box_w, c.box_h})},
               {"palette", c.palette},
               {"facts", c.facts}};
    // The palettes travel as a pair, with a_palette alone deciding whether they are written.
    if (!c.a_palette.empty()) {
      entry["palette_a"] = palette_hex(c.a_palette);
      entry["palette_b"] = palette_hex(c.b_palette);
    }
    pictures.push_back(std::move(entry));
  }
  // The relative way from the page's folder back to the root, needed both for the link to the
  // index and by the page template for the shared assets.
  const std::string up = gallery_page::root_from(page_folder(in));
  const Json data{{"celkit", kVersion}, {"kind", in.kind}, {"family", in.family}, {"folder", in.folder},
                  {"a", a_name}, {"b", b_name}, {"index", up + "index.html"}, {"facts", in.facts},
                  {"same", in.same}, {"pictures", std::move(pictures)}};
  AtomicFile script(dir, InputPage::kData, cleanup);
  const std::string text = gallery_page::data_script(dumped(data));
  script.write(text.data(), text.size());
  staged.add(std::move(script));
  AtomicFile page(dir, InputPage::kHtml, cleanup);
  const std::string html = gallery_page::html(in.kind + ": celkit compare", "compare", up, InputPage::kData);
  page.write(html.data(), html.size());
  staged.add(std::move(page));
  // Up to here the pictures, the data and the page are only staged; an exception on the way leaves
  // the function before any of them is put in place.
  staged.commit();
}

}  // namespace

void write_compare_gallery(const std::string& root, const Comparison& comparison, const std::string& a_name,
                           const std::string& b_name, CleanupList* cleanup) {
  const std::error_code ec = make_folders(root, true);
  if (ec) throw Error("cannot create the folder " + root + ": " + ec.message());
  gallery_page::write_assets(root, true);
  // One encoder serves the masks of all inputs, passed by reference down to stage_mask.
  PngEncoder encoder(5);
  Json inputs = Json::array();
  for (const InputChange& in : comparison.inputs) {
    // Counted for every input, with or without a page. What is neither added nor removed counts as
    // changed, the same default as in sort_name.
    int changed = 0, added = 0, removed = 0;
    for (const PictureChange& c : in.pictures) {
      (c.sort == PictureChange::Added ? added : c.sort == PictureChange::Removed ? removed : changed) += 1;
    }
    const bool page = has_page(in);
    // The page is in place before the entry that links to it is made. A failure here throws before
    // the index files below are written.
    if (page) write_input_page(root, in, a_name, b_name, encoder, cleanup);
    inputs.push_back(Json{{"kind", in.kind},
                          {"family", in.family},
                          {"folder", in.folder},
                          {"page", page ? Json(gallery_page::url_of(path_of(page_folder(in)).generic_string() + "/index.html"))
                                        : Json(nullptr)},
                          {"only", in.only_a ? Json("a") : in.only_b ? Json("b") : Json(nullptr)},
                          {"facts", in.facts},
                          {"changed", changed},
                          {"added", added},
                          {"removed", removed},
                          {"same", in.same}});
  }
  const Json data{{"celkit", kVersion}, {"a", a_name}, {"b", b_name}, {"differs", comparison.differs()},
                  {"inputs", std::move(inputs)}};
  const std::string script = gallery_page::data_script(dumped(data));
  // The data goes in before the page that loads it, so a new index.html does not meet a missing
  // script.
  write_file_replacing(root + "/index-data.js", reinterpret_cast<const std::uint8_t*>(script.data()), script.size());
  const std::string html = gallery_page::html("celkit compare", "compare-index", "", "index-data.js");
  write_file_replacing(root + "/index.html", reinterpret_cast<const std::uint8_t*>(html.data()), html.size());
}

}  // namespace kit
