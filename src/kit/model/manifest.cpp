/*
 * Writes a manifest as JSON text and reads it back, with a pair of helpers for most nested types,
 * one building the JSON and one taking it apart. manifest_text adds the optional blocks according
 * to the options and the values present; parse_manifest accepts their absence and falls back to
 * defaults, so the two sides must agree on key names and on what a missing key means. A parse for
 * files drops most keys while the text is read, and the same reading code then fills the rest with
 * defaults. Bad input surfaces as a JSON library exception, which callers have to catch.
 */
#include "kit/model/manifest.hpp"

#include <nlohmann/json.hpp>

#include "picture/naming.hpp"

namespace kit {

namespace {

using Json = nlohmann::ordered_json;

// Keeps the key in the text with a null when there is no value, where other optional facts are
// left out altogether.
template <class T>
Json or_null(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

template <class T>
std::optional<T> optional_of(const Json& j, const char* key) {
  // A missing key and a null both mean no value. The presence test has to come first, because
  // indexing a const object with a key it lacks is undefined. A value of the wrong type throws.
  if (!j.contains(key) || j[key].is_null()) return std::nullopt;
  return j[key].get<T>();
}

Json rect_json(const ManifestRect& r) { return Json{{"x", r.x}, {"y", r.y}, {"w", r.w}, {"h", r.h}}; }

// All four keys are required: at() throws when one is missing, so a partial rectangle is refused
// and not filled with zeros.
ManifestRect rect_of(const Json& j) {
  return ManifestRect{j.at("x").get<int>(), j.at("y").get<int>(), j.at("w").get<int>(), j.at("h").get<int>()};
}

// A part has one size, written under both dest and source so that each rectangle can be read by
// itself. part_of takes it back from dest and ignores the copy in source.
Json part_json(const cel::PartFacts& p) {
  return Json{
      {"dest", {{"x", p.x}, {"y", p.y}, {"w", p.w}, {"h", p.h}}},
      {"source", {{"page", p.page_no}, {"x", p.src_x}, {"y", p.src_y}, {"w", p.w}, {"h", p.h}}},
      {"bits", p.four_bit ? 4 : 8},
      {"hflip", p.hflip},
      {"vflip", p.vflip},
      {"sub_palette", p.sub_palette},
  };
}

cel::PartFacts part_of(const Json& j) {
  cel::PartFacts p{};
  const Json& dest = j.at("dest");
  const Json& source = j.at("source");
  p.x = dest.at("x").get<int>();
  p.y = dest.at("y").get<int>();
  p.w = dest.at("w").get<int>();
  p.h = dest.at("h").get<int>();
  p.page_no = source.at("page").get<int>();
  p.src_x = source.at("x").get<int>();
  p.src_y = source.at("y").get<int>();
  // Anything but 4 is read as 8 bits, without an error.
  p.four_bit = j.at("bits").get<int>() == 4;
  p.hflip = j.at("hflip").get<bool>();
  p.vflip = j.at("vflip").get<bool>();
  p.sub_palette = j.at("sub_palette").get<int>();
  return p;
}

Json picture_json(const ManifestPicture& p, bool with_palette) {
  Json entry{{"file", or_null(p.file)},   {"bytes", or_null(p.bytes)},       {"width", p.width},
             {"height", p.height},        {"role", p.role},                  {"sequence", or_null(p.sequence)},
             {"sprite", p.sprite}};
  // Left out when the picture has no origin, not written as null; picture_of relies on this, as it
  // takes a present key for an object with x and y.
  if (p.origin) entry["origin"] = {{"x", p.origin->first}, {"y", p.origin->second}};
  if (with_palette) entry["palette"] = or_null(p.palette);
  if (!p.banks.empty()) {
    Json banks = Json::array();
    for (const auto& [bank, sub] : p.banks) banks.push_back(Json{{"bank", bank}, {"sub_palette", sub}});
    entry["banks"] = std::move(banks);
  }
  // Written only for a picture cut short, which is why picture_of takes a missing key as complete.
  if (!p.complete) entry["complete"] = false;
  Json parts = Json::array();
  for (const cel::PartFacts& f : p.parts) parts.push_back(part_json(f));
  entry["parts"] = std::move(parts);
  return entry;
}

ManifestPicture picture_of(const Json& j) {
  ManifestPicture p;
  p.file = optional_of<std::string>(j, "file");
  j.at("file");  // needed, null or not
  p.bytes = optional_of<std::uint64_t>(j, "bytes");
  p.width = j.at("width").get<int>();
  p.height = j.at("height").get<int>();
  // The default covers a missing key only. A null or a value of another type under that key
  // throws, unlike the keys read with optional_of.
  p.role = j.value("role", std::string());
  p.sequence = optional_of<std::string>(j, "sequence");
  p.sprite = j.value("sprite", false);
  if (j.contains("origin")) p.origin = std::pair{j["origin"].at("x").get<int>(), j["origin"].at("y").get<int>()};
  p.palette = optional_of<std::string>(j, "palette");
  if (j.contains("banks")) {
    for (const Json& b : j["banks"]) p.banks.emplace_back(b.at("bank").get<int>(), b.at("sub_palette").get<int>());
  }
  p.complete = j.value("complete", true);
  if (j.contains("parts")) {
    for (const Json& f : j["parts"]) p.parts.push_back(part_of(f));
  }
  return p;
}

Json page_json(const ManifestPage& pg) {
  Json uses = Json::array();
  for (const ManifestPageUse& u : pg.used_by) {
    uses.push_back(Json{{"picture", u.picture}, {"part", u.part}, {"source", rect_json(u.source)}, {"dest", rect_json(u.dest)}});
  }
  return Json{{"file", pg.file},
              {"page", pg.page},
              {"bits", pg.bits},
              {"sub_palette", pg.sub_palette},
              {"used_by", std::move(uses)}};
}

// Only the file name is required. In a manifest read for its files the page number, bits and uses
// have been dropped, so each page then shows page 0, 8 bits and no uses, whatever the text said.
ManifestPage page_of(const Json& j) {
  ManifestPage pg;
  pg.file = j.at("file").get<std::string>();
  pg.page = j.value("page", 0);
  pg.bits = j.value("bits", 8);
  pg.sub_palette = j.value("sub_palette", 0);
  if (j.contains("used_by")) {
    for (const Json& u : j["used_by"]) {
      pg.used_by.push_back(ManifestPageUse{u.at("picture").get<std::string>(), u.at("part").get<int>(),
                                           rect_of(u.at("source")), rect_of(u.at("dest"))});
    }
  }
  return pg;
}

Json options_json(const ManifestOptions& o) {
  return Json{{"format", o.format}, {"opaque", o.opaque},   {"sheet", o.sheet},
              {"palette", o.palette}, {"compact", o.compact}, {"pages", o.pages}};
}

ManifestOptions options_of(const Json& j) {
  ManifestOptions o;
  o.format = j.value("format", o.format);
  o.opaque = j.value("opaque", false);
  o.sheet = j.value("sheet", false);
  o.palette = j.value("palette", false);
  o.compact = j.value("compact", false);
  o.pages = j.value("pages", false);
  return o;
}

// Both lists are written even when empty, but the name of the sub-palettes file only when there is
// one.
void add_palettes(Json& j, const Manifest& m) {
  Json palettes = Json::array();
  for (const ManifestPalette& p : m.palettes) palettes.push_back(Json{{"file", p.file}, {"colours", p.colours}});
  j["palettes"] = std::move(palettes);
  Json subs = Json::array();
  for (const ManifestSubPalette& s : m.sub_palettes) subs.push_back(Json{{"sub_palette", s.sub_palette}, {"colours", s.colours}});
  j["sub_palettes"] = std::move(subs);
  if (m.sub_palettes_file) j["sub_palettes_file"] = *m.sub_palettes_file;
}

// Goes by the keys present and not by the palette option, so it can be called for any manifest and
// leaves the lists as they are when the keys are absent.
void read_palettes(const Json& j, Manifest& m) {
  if (j.contains("palettes")) {
    for (const Json& p : j["palettes"]) {
      m.palettes.push_back(ManifestPalette{p.at("file").get<std::string>(), p.at("colours").get<std::vector<std::string>>()});
    }
  }
  if (j.contains("sub_palettes")) {
    for (const Json& s : j["sub_palettes"]) {
      m.sub_palettes.push_back(
          ManifestSubPalette{s.at("sub_palette").get<int>(), s.at("colours").get<std::vector<std::string>>()});
    }
  }
  m.sub_palettes_file = optional_of<std::string>(j, "sub_palettes_file");
}

// Of a manifest read for its files: the keys kept at each depth.
bool kept_for_files(int depth, const std::string& key) {
  // Depth 1 is the manifest's own keys. The entries of a list such as pictures sit two levels
  // further in, past the array and the object, so their keys come at depth 3, while those of
  // options are at depth 2 and all stay. A new key that a files-only reader needs must be added
  // here, or it will silently read as its default.
  if (depth == 1) {
    return key == "kind" || key == "input_size" || key == "input_sha256" || key == "format" || key == "complete" ||
           key == "options" || key == "pictures" || key == "pages" || key == "sheet";
  }
  return depth != 3 || key == "file" || key == "width" || key == "height";
}

}  // namespace

// The JSON type keeps keys in the order they are added, so the order of the statements here is the
// order in the file.
std::string manifest_text(const Manifest& m) {
  Json j{{"input", m.input},
         {"input_path", m.input_path},
         {"input_size", or_null(m.input_size)},
         {"input_sha256", or_null(m.input_sha256)},
         {"kind", m.kind},
         {"family", m.family},
         {"format", m.format},
         {"options", options_json(m.options)},
         {"complete", m.complete}};
  if (m.error) j["error"] = *m.error;
  Json pictures = Json::array();
  // The palette option decides both the palette key of each picture and the palette lists below,
  // so the two appear together or not at all.
  for (const ManifestPicture& p : m.pictures) pictures.push_back(picture_json(p, m.options.palette));
  j["pictures"] = std::move(pictures);
  if (m.options.palette) add_palettes(j, m);
  Json sequences = Json::array();
  for (const ManifestSequence& s : m.sequences) {
    sequences.push_back(Json{{"name", s.name}, {"of", s.of}, {"pictures", s.pictures}});
  }
  j["sequences"] = std::move(sequences);
  // The option decides, not the list: pages held by the manifest are not written without it, and
  // with it an empty list is still written.
  if (m.options.pages) {
    Json pages = Json::array();
    for (const ManifestPage& pg : m.pages) pages.push_back(page_json(pg));
    j["pages"] = std::move(pages);
  }
  if (m.sheet) j["sheet"] = *m.sheet;
  j["celkit"] = m.celkit;
  // Indents by two and leaves non-ASCII text as it is. Bytes that are not valid UTF-8, as a file
  // path may hold, are replaced; with the default handler they would throw and no manifest would
  // be made.
  return j.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

Manifest parse_manifest(std::string_view text, ManifestDetail detail) {
  Json j;
  if (detail == ManifestDetail::Files) {
    j = Json::parse(text.begin(), text.end(), [](int depth, Json::parse_event_t event, Json& parsed) {
      // The event is tested first because only at a key event is the parsed value sure to be the
      // key's string; get_ref would throw on another type. Returning false drops the key with
      // everything below it.
      return event != Json::parse_event_t::key || kept_for_files(depth, parsed.get_ref<const std::string&>());
    });
  } else {
    j = Json::parse(text.begin(), text.end());
  }
  Manifest m;
  // kind, format, complete and pictures are required and throw when missing, so kept_for_files
  // must keep them at depth 1. The other top-level keys may be absent.
  m.kind = j.at("kind").get<std::string>();
  m.input = j.value("input", std::string());
  m.input_path = j.value("input_path", std::string());
  m.input_size = optional_of<std::uint64_t>(j, "input_size");
  m.input_sha256 = optional_of<std::string>(j, "input_sha256");
  m.family = j.value("family", std::string());
  m.format = j.at("format").get<std::string>();
  if (j.contains("options")) m.options = options_of(j["options"]);
  m.complete = j.at("complete").get<bool>();
  m.error = optional_of<std::string>(j, "error");
  for (const Json& p : j.at("pictures")) m.pictures.push_back(picture_of(p));
  read_palettes(j, m);
  if (j.contains("sequences")) {
    for (const Json& s : j["sequences"]) {
      m.sequences.push_back(ManifestSequence{s.at("name").get<std::string>(), s.at("of").get<std::string>(),
                                             s.at("pictures").get<std::vector<std::string>>()});
    }
  }
  if (j.contains("pages")) {
    for (const Json& pg : j["pages"]) m.pages.push_back(page_of(pg));
  }
  m.sheet = optional_of<std::string>(j, "sheet");
  m.celkit = j.value("celkit", std::string());
  return m;
}

std::string picture_file(const std::string& picture, std::string_view extension) {
  const std::size_t n = picture.size();
  // A name without the ending is kept whole, so "plbar000.bmp" and "plbar000" both give
  // "plbar000.png" for ".png". The length test leaves a bare ".bmp" uncut, as its stem would be
  // empty.
  const std::string stem = n > 4 && picture.compare(n - 4, 4, ".bmp") == 0 ? picture.substr(0, n - 4) : picture;
  return stem + std::string(extension);
}

std::string earlier_picture_name(const std::string& picture) { return cel::extended_name(picture); }

std::string picture_of_file(const std::string& file) {
  // Cuts at the last dot, so only the extension goes and a folder in front stays:
  // "pages/page000.png" gives "pages/page000.bmp". This undoes picture_file for a name ending in
  // ".bmp" and an extension with a single dot at its start.
  const std::size_t dot = file.rfind('.');
  return (dot == std::string::npos ? file : file.substr(0, dot)) + ".bmp";
}

}  // namespace kit
