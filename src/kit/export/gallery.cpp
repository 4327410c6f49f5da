/*
 * Turns what an export made of one input into text for a static web page, and ties the pages of a
 * run together with an index. make_input_page only builds strings: a script holding all facts as
 * JSON, the HTML that loads it, and a small card that sums the input up. The caller saves the page
 * and collects the cards, which write_gallery_index turns into the index page's data and writes to
 * disk with the shared script and style files. Links in an input's page are relative to its own
 * folder, those on a card to the gallery root. Both kinds of page come from one template, filled
 * in by page_html.
 */
#include "kit/export/gallery.hpp"

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string_view>

#include "kit/io/error.hpp"
#include "kit/io/files.hpp"
#include "kit/io/version.hpp"
#include "kit/model/damage.hpp"
#include "kit/export/web_assets.hpp"

namespace fs = std::filesystem;

namespace kit {

namespace web {

// Finds a built-in file by exact name with a linear search. An unknown name means the program was
// built without that file, not that the input is bad, hence logic_error rather than Error.
std::string_view asset(std::string_view name) {
  for (std::size_t i = 0; i < asset_count; ++i) {
    if (assets[i].name == name) return assets[i].bytes;
  }
  throw std::logic_error("the gallery file " + std::string(name) + " was not built into celkit");
}

}  // namespace web

namespace {

using Json = nlohmann::ordered_json;

constexpr int kThumbs = 8;  // thumbnails on a card, spread over the input's pictures

// Every gallery file is written under a temporary name in its folder and
// renamed over the final name when whole, so a reader (or a failed run)
// never sees half a page, and a link at the name is replaced rather than
// written through.
void write_whole_file(const std::string& path, std::string_view bytes, bool sync) {
  write_file_replacing(path, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), {}, sync);
}

// A path of the export as a relative URL: every byte but the unreserved
// ones and '/' percent-encoded, so that names holding ':', '#', '?', '%'
// or spaces (folders of the input's path, pictures of exports made by
// earlier versions) stay one path.
std::string url_of(const std::string& path) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // The bytes are taken as unsigned: as a signed char, a byte of 0x80 or more would be negative
  // and index before the start of hex. A space (0x20) becomes %20. Since '%' is itself encoded, a
  // path must pass through here only once.
  for (unsigned char c : path) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~' || c == '/') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

// Works in a single pass, so the '&' of an entity just written is not escaped again. The single
// quote stays as it is, so the result fits element text and attributes in double quotes.
std::string html_escaped(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string replaced(std::string text, const std::string& what, const std::string& with) {
  // The search goes on behind the inserted text, so a replacement that contains the marker is not
  // expanded again and the loop ends. The marker must not be empty, as an empty string is found at
  // every position.
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
  return text;
}

// Only the title is escaped here. The page kind, root and script name go into the template as they
// are, so callers must pass text that already fits there.
std::string page_html(const std::string& title, const std::string& page, const std::string& root,
                      const std::string& data_script) {
  std::string html(web::asset("page.html"));
  html = replaced(html, "@VERSION@", kVersion);
  html = replaced(html, "@TITLE@", html_escaped(title));
  html = replaced(html, "@PAGE@", page);
  html = replaced(html, "@ROOT@", root);
  html = replaced(html, "@DATA@", data_script);
  return html;
}

// The data is a script that sets a global, not a bare JSON file. Bytes that are not valid UTF-8,
// as file names may hold, are replaced in the output; with the default handler dump would throw on
// them.
std::string data_script(const Json& data) {
  return "window.CELKIT_DATA = " + data.dump(-1, ' ', false, Json::error_handler_t::replace) + ";\n";
}

// "../" once per folder level of `folder` below the root.
std::string root_from(const std::string& folder) {
  std::string up;
  for (const auto& part : path_of(folder)) {
    // A trailing slash yields an empty last part and "./" a dot, and neither is a folder level:
    // "./a/b/" gives "../../".
    if (!part.empty() && part != ".") up += "../";
  }
  return up;
}

// Two lowercase digits per byte with no separator, so the bytes 0, 171, 255 become "00abff".
std::string palette_hex(const Palette& p) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(p.size() * 2);
  for (std::uint8_t v : p) {
    out.push_back(hex[v >> 4]);
    out.push_back(hex[v & 15]);
  }
  return out;
}

}  // namespace

namespace gallery_page {
// The kit:: is needed here and in root_from below: the bare name would find this wrapper first and
// call itself without end.
std::string url_of(const std::string& path) { return kit::url_of(path); }
std::string html(const std::string& title, const std::string& page, const std::string& root, const std::string& data) {
  return page_html(title, page, root, data);
}
// Takes JSON that is already text and inserts it unchanged, so the replacement of invalid UTF-8
// done for a Json value does not happen here.
std::string data_script(const std::string& json) { return "window.CELKIT_DATA = " + json + ";\n"; }
std::string root_from(const std::string& folder) { return kit::root_from(folder); }
// The folder has to exist before the two files are written into it. A failure to make it is thrown
// as Error with the system's message.
void write_assets(const std::string& root, bool sync) {
  const std::string assets = (path_of(root) / "gallery").string();
  const std::error_code ec = make_folders(assets, sync);
  if (ec) throw Error("cannot create the folder " + assets + ": " + ec.message());
  write_whole_file(assets + "/gallery.js", web::asset("gallery.js"), sync);
  write_whole_file(assets + "/gallery.css", web::asset("gallery.css"), sync);
}
}  // namespace gallery_page

// Compares whole palettes and appends an unseen one, so palettes A, B, A get 0, 1, 0. Entries are
// not moved or removed, which keeps indices handed out earlier valid.
int palette_index(std::vector<Palette>& palettes, const Palette& palette) {
  const auto it = std::find(palettes.begin(), palettes.end(), palette);
  if (it != palettes.end()) return static_cast<int>(it - palettes.begin());
  palettes.push_back(palette);
  return static_cast<int>(palettes.size() - 1);
}

InputPage make_input_page(const GalleryInput& input) {
  Json pictures = Json::array();
  int frames = 0;
  // Positions in input.pictures of those that have a file; the thumbnails are chosen from these.
  std::vector<int> with_files;
  for (std::size_t i = 0; i < input.pictures.size(); ++i) {
    const GalleryPicture& p = input.pictures[i];
    frames += p.record.sprite ? 1 : 0;
    if (!p.file.empty()) with_files.push_back(static_cast<int>(i));
    Json parts = Json::array();
    for (const cel::PartFacts& f : p.record.parts) {
      // A part is an array without keys, so its reader depends on this order; a change here needs
      // the same change there.
      parts.push_back(Json::array({f.x, f.y, f.w, f.h, f.page_no, f.src_x, f.src_y, f.four_bit ? 4 : 8, f.hflip,
                                   f.vflip, f.sub_palette}));
    }
    Json entry{{"file", p.file.empty() ? Json(nullptr) : Json(url_of(p.file))},
               {"name", p.name},
               {"w", p.record.width},
               {"h", p.record.height},
               {"role", p.role},
               {"sprite", p.record.sprite},
               {"origin", p.record.sprite ? Json::array({p.record.origin_x, p.record.origin_y}) : Json(nullptr)},
               {"complete", p.record.complete},
               {"sequence", p.record.sequence >= 0 ? Json(p.record.sequence) : Json(nullptr)},
               {"palette", p.palette >= 0 ? Json(p.palette) : Json(nullptr)},
               {"parts", std::move(parts)}};
    // The key is left out when there are no part pages. A negative entry becomes null and keeps
    // its place, so {2, -1} is written as [2, null].
    if (!p.part_pages.empty()) {
      Json on = Json::array();
      for (int k : p.part_pages) on.push_back(k >= 0 ? Json(k) : Json(nullptr));
      entry["pages"] = std::move(on);
    }
    if (!p.record.banks.empty()) {
      Json banks = Json::array();
      for (const auto& [bank, sub] : p.record.banks) banks.push_back(Json::array({bank, sub}));
      entry["banks"] = std::move(banks);
    }
    pictures.push_back(std::move(entry));
  }
  Json sequences = Json::array();
  for (const GallerySequence& s : input.sequences) {
    sequences.push_back(Json{{"name", s.name}, {"frames", s.frames},
                             {"apng", s.apng.empty() ? Json(nullptr) : Json(url_of(s.apng))}});
  }
  const GalleryFiles& f = input.files;
  // An empty name means the file was not made and becomes null, not an empty link.
  const auto link = [](const std::string& file) { return file.empty() ? Json(nullptr) : Json(url_of(file)); };
  Json palette_files = Json::array();
  for (const std::string& file : f.palettes) palette_files.push_back(url_of(file));
  Json page_files = Json::array();
  for (const GalleryFiles::Page& pg : f.pages) {
    Json users = Json::array();
    for (const auto& [picture, part] : pg.users) users.push_back(Json::array({picture, part}));
    page_files.push_back(Json{{"file", url_of(pg.file)}, {"page", pg.page}, {"bits", pg.bits},
                              {"sub_palette", pg.sub_palette}, {"users", std::move(users)}});
  }
  Json files{{"manifest", link(f.manifest)}, {"sheet", link(f.sheet)}, {"atlas", link(f.atlas)},
             {"palettes", std::move(palette_files)}, {"sub_palettes", link(f.sub_palettes)},
             {"pages", std::move(page_files)}};
  Json palettes = Json::array();
  for (const Palette& p : input.palettes) palettes.push_back(palette_hex(p));
  Json items = Json::array();
  // Each item with where the end of a cut file leaves it: "" (whole), "cut"
  // (the end falls inside it) or "past the end" (never reached).
  for (const LayoutItem& i : input.items) {
    // Without a known input size no cut can be worked out, so each item then counts as whole.
    const ItemState state = input.size ? item_state(i, static_cast<std::int64_t>(*input.size)) : ItemState::Whole;
    items.push_back(Json::array({i.offset, i.size, i.what,
                                 state == ItemState::Cut ? "cut" : state == ItemState::Beyond ? "past the end" : ""}));
  }

  const std::string root_url = root_from(input.folder);
  // The arrays built above are moved into this object and must not be read afterwards; the card
  // below takes its counts from input instead.
  const Json data{{"celkit", kVersion},
                  {"kind", input.kind},
                  {"family", input.family},
                  {"input", input.input},
                  {"file", path_of(input.input).filename().string()},
                  {"size", input.size ? Json(*input.size) : Json(nullptr)},
                  {"sha256", input.sha256.empty() ? Json(nullptr) : Json(input.sha256)},
                  {"complete", input.complete},
                  {"error", input.complete ? Json(nullptr) : Json(input.error)},
                  {"index", root_url + "index.html"},
                  {"pictures", std::move(pictures)},
                  {"sequences", std::move(sequences)},
                  {"palettes", std::move(palettes)},
                  {"items", std::move(items)},
                  {"files", std::move(files)}};
  InputPage page;
  page.data = data_script(data);
  // The page loads its data by the name InputPage::kData, so the caller has to save page.data
  // under that name.
  page.html = page_html(input.kind + ": celkit gallery", "input", root_url, InputPage::kData);
  GalleryCard& card = page.card;
  card.kind = input.kind;
  card.family = input.family;
  card.input = input.input;
  // generic_string gives forward slashes on every platform; a backslash would be encoded as %5C
  // and the folders would no longer be separate.
  card.page = url_of(path_of(input.folder).generic_string() + "/index.html");
  card.complete = input.complete;
  card.error = input.error;
  // Counts pictures without a file too, so it can be larger than the number of names gathered
  // below.
  card.pictures = static_cast<int>(input.pictures.size());
  card.frames = frames;
  for (const GalleryPicture& p : input.pictures) {
    if (!p.file.empty()) card.names.push_back(p.name);
  }
  // Thumbnails spread evenly over the pictures that have files.
  const int n = static_cast<int>(with_files.size());
  const int k = std::min(n, kThumbs);
  // The first and last picture are always included: 20 pictures with files give positions 0, 2, 5,
  // 8, 10, 13, 16, 19. With 8 or fewer each is taken once. A single one is handled apart because k
  // - 1 would divide by zero, and with none the loop does not run.
  for (int t = 0; t < k; ++t) {
    const GalleryPicture& p = input.pictures[static_cast<std::size_t>(with_files[static_cast<std::size_t>(
        k == 1 ? 0 : static_cast<long long>(t) * (n - 1) / (k - 1))])];
    // The card is shown from the gallery root, so the input's folder goes in front: "a/b" and "x
    // y.png" give "a/b/x%20y.png".
    card.thumbs.push_back(GalleryCard::Thumb{url_of(path_of(input.folder).generic_string() + "/" + p.file),
                                             p.record.width, p.record.height});
  }
  return page;
}

void write_gallery_index(const std::string& root, const std::vector<GalleryCard>& cards,
                         const std::vector<std::string>& problems, bool sync) {
  gallery_page::write_assets(root, sync);

  Json inputs = Json::array();
  for (const GalleryCard& c : cards) {
    Json thumbs = Json::array();
    for (const GalleryCard::Thumb& t : c.thumbs) thumbs.push_back(Json::array({t.file, t.width, t.height}));
    // The error text is passed on only for an incomplete input, even if the card of a complete one
    // carries some.
    inputs.push_back(Json{{"kind", c.kind},
                          {"family", c.family},
                          {"input", c.input},
                          {"page", c.page},
                          {"complete", c.complete},
                          {"error", c.complete ? Json(nullptr) : Json(c.error)},
                          {"pictures", c.pictures},
                          {"frames", c.frames},
                          {"thumbs", std::move(thumbs)},
                          {"names", c.names}});
  }
  const Json data{{"celkit", kVersion}, {"inputs", std::move(inputs)}, {"problems", problems}};
  // The data goes in place before index.html, so a first run that stops in between leaves no index
  // page without its data.
  write_whole_file(root + "/index-data.js", data_script(data), sync);
  // The index lies at the root itself, so its way up to the root is empty.
  write_whole_file(root + "/index.html", page_html("celkit gallery", "index", "", "index-data.js"), sync);
}

}  // namespace kit
