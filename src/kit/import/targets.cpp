// The targets: what every picture and page of the export should show, read
// from the folder against F's rendering.
#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>

#include "format/ascii.hpp"
#include "format/kinds.hpp"
#include "platform/files.hpp"

#include "kit/import/steps.hpp"
#include "kit/io/files.hpp"
#include "kit/io/png_encode.hpp"
#include "kit/io/bmp_read.hpp"
#include "kit/io/png_read.hpp"
#include "kit/model/manifest.hpp"
#include "kit/model/page_colours.hpp"

namespace kit::importer {

namespace {

// The PNG `file` of the folder read for a picture of width x height, or
// nothing when it is not there (taken as unchanged). Only a regular file
// inside the folder is read, no larger than such a picture can need, and
// one of another size is refused before its pixels are decoded.
std::optional<PngImage> read_picture(const Folder& folder, const std::string& file, int width, int height,
                                     const std::string& why) {
  try {
    const std::optional<Bytes> bytes = read_below(folder, file, png_bytes_limit(width, height), true);
    if (!bytes) return std::nullopt;
    if (bytes->size() >= 2 && (*bytes)[0] == 'B' && (*bytes)[1] == 'M') return read_bmp(*bytes, PngExpect{width, height});
    return read_png(*bytes, PngExpect{width, height});
  } catch (const PngSizeError& e) {
    throw Refusal(file + " is " + std::to_string(e.width()) + " x " + std::to_string(e.height()) + ", " + why + " " +
                  std::to_string(width) + " x " + std::to_string(height) + ": a picture's size cannot change");
  } catch (const Error& e) {
    const std::string text = e.what();
    throw Refusal(text.rfind("cannot read ", 0) == 0 ? text : "cannot read " + folder.file(file) + ": " + text);
  }
}

// A PNG palette entry (red, green, blue, alpha) as packed RGB.
Rgb entry_rgb(const std::array<std::uint8_t, 4>& e) {
  return kit::rgb_of(e[0], e[1], e[2]);
}

// Whether an indexed PNG keeps the export's palette order, so that its
// indices are the picture's own and a changed entry is an edit of that
// colour: every entry a pixel uses has the export's transparency (0 for
// index 0 of a transparent picture only) and either the export's colour at
// that index or a colour the picture did not show at all. An editor that
// reorders or shrinks the palette moves colours the picture shows to other
// indices; one that drops the transparency makes index 0 opaque.
bool keeps_export_order(const PngImage& img, const TracedPicture& r, bool transparent0) {
  std::array<bool, 256> used{}, shown{};
  for (std::uint8_t i : img.indices) used[i] = true;
  for (std::uint8_t i : r.pixels) shown[i] = true;
  std::set<std::uint32_t> shown_colours;
  for (int i = 0; i < 256; ++i) {
    if (shown[static_cast<std::size_t>(i)] && !(transparent0 && i == 0)) shown_colours.insert(table_rgb(r.colour_table, i));
  }
  for (std::size_t i = 0; i < img.palette.size() && i < 256; ++i) {
    if (!used[i]) continue;
    const auto& e = img.palette[i];
    const bool clear = transparent0 && i == 0;
    if (e[3] != (clear ? 0 : 255)) return false;
    if (clear) continue;
    const std::uint32_t rgb = entry_rgb(e);
    if (rgb != table_rgb(r.colour_table, static_cast<int>(i)) && shown_colours.count(rgb) > 0) return false;
  }
  return true;
}

// What the picture `file` should show, from the image read for it.
Target target_of(const PngImage& img, const ExportedPicture& mp, const TracedPicture& r, bool transparent0, int picture,
                 Problems& problems) {
  Target t;
  t.file = mp.file;
  const std::size_t n = r.pixels.size();
  t.index.assign(r.pixels.begin(), r.pixels.end());
  if (img.indexed && keeps_export_order(img, r, transparent0)) {
    // Indices as they are; a changed palette entry is an edit of its colour.
    // An entry no pixel uses counts only in a palette of a length the
    // export writes (all 256, or up to the highest index with --compact):
    // one an editor cut or lengthened says nothing of the colours beyond.
    for (std::size_t p = 0; p < n; ++p) t.index[p] = img.indices[p];
    std::array<bool, 256> used{};
    for (std::uint8_t i : img.indices) used[i] = true;
    const std::size_t written = static_cast<std::size_t>(highest_index(r.pixels.data(), r.pixels.size())) + 1;
    const bool whole = img.palette.size() == 256 || img.palette.size() == written;
    for (std::size_t i = 0; i < img.palette.size() && i < 256; ++i) {
      if (!used[i] && !whole) continue;
      const std::uint32_t rgb = entry_rgb(img.palette[i]);
      if (rgb != table_rgb(r.colour_table, static_cast<int>(i))) t.palette.push_back({static_cast<int>(i), rgb});
    }
  } else {
    // By colour: a pixel that still shows what it showed keeps its index.
    // An editor that dropped the transparency (or saved RGB without alpha)
    // shows index 0 of a transparent picture opaque: with no transparent
    // pixel in the file, that colour is taken as transparent where the
    // pixel did not show it before.
    t.colour.assign(n, 0);
    auto pixel_rgba = [&](std::size_t p, std::uint32_t& rgb, std::uint8_t& a) {
      if (img.indexed) {
        const auto& e = img.palette[img.indices[p]];
        rgb = entry_rgb(e);
        a = e[3];
      } else {
        const std::uint8_t* q = &img.rgba[4 * p];
        rgb = rgb_of(q[0], q[1], q[2]);
        a = q[3];
      }
    };
    bool any_clear = false;
    for (std::size_t p = 0; p < n && !any_clear; ++p) {
      std::uint32_t rgb;
      std::uint8_t a;
      pixel_rgba(p, rgb, a);
      any_clear = a == 0;
    }
    // The colour such an editor gave the transparent pixels: the one shown
    // where the picture was transparent (its colour 0, or the background
    // the editor put there).
    bool clear_by_colour = false;
    std::uint32_t clear_rgb = 0;
    for (std::size_t p = 0; p < n && transparent0 && !any_clear && !clear_by_colour; ++p) {
      std::uint8_t a;
      if (r.pixels[p] == 0) {
        pixel_rgba(p, clear_rgb, a);
        clear_by_colour = true;
      }
    }
    for (std::size_t p = 0; p < n; ++p) {
      std::uint32_t rgb;
      std::uint8_t a;
      pixel_rgba(p, rgb, a);
      const int x = static_cast<int>(p % static_cast<std::size_t>(r.width)), y = static_cast<int>(p / static_cast<std::size_t>(r.width));
      if (a != 0 && a != 255) {
        problems.add_at(picture, p, where(mp.file, x, y) + ": alpha " + std::to_string(a) +
                                        "; only fully transparent (0) or opaque (255) pixels can be put back");
        continue;
      }
      const int had = r.pixels[p];
      const std::uint32_t shown = transparent0 && had == 0 ? kTransparent : table_rgb(r.colour_table, had);
      // A colour key (RGB saved with the transparent pixels' colour as its
      // tRNS) makes every pixel of that colour transparent, opaque ones of
      // the same colour too: those that showed it keep it.
      if (a == 0 && img.colour_key && rgb == shown) continue;
      if (a == 0 && !transparent0) {
        problems.add_at(picture, p, where(mp.file, x, y) + ": a transparent pixel in a picture that has no transparent colour");
        continue;
      }
      std::uint32_t want = a == 0 ? kTransparent : rgb;
      if (want == shown) continue;
      if (clear_by_colour && want == clear_rgb) want = kTransparent;
      if (want == shown) continue;
      if (want == kTransparent) {
        t.index[p] = 0;
      } else {
        t.index[p] = -1;
        t.colour[p] = want;
      }
    }
  }
  t.edited = !t.palette.empty();
  for (std::size_t p = 0; p < n && !t.edited; ++p) t.edited = t.index[p] != r.pixels[p];
  return t;
}

// A page picture's new values, checked against what its page pixels can
// hold: 0-15 in a 4-bit page, 0-127 in an 8-bit page of a cell block none
// of whose bytes is above 127 (a value above would make the block's pages
// 4-bit), 0-255 raw or in a block that holds such a byte already. Returns the
// changed pixels as (pixel, value).
std::vector<PageChange> page_edits(const Folder& folder, const std::string& file, const PageSnapshot& page,
                                   const std::set<std::int64_t>& high, std::vector<std::string>& missing, int target,
                                   Problems& problems) {
  std::vector<PageChange> out;
  const std::optional<PngImage> png = read_picture(folder, file, 128, 128, "a page is");
  if (!png) {
    missing.push_back(file);
    return out;
  }
  const PngImage& img = *png;
  const ColourTable table = page_colour_table(page);
  bool same_palette = img.indexed && img.palette.size() <= 256;
  for (std::size_t i = 0; same_palette && i < img.palette.size(); ++i) {
    const auto& e = img.palette[i];
    same_palette = rgb_of(e[0], e[1], e[2]) == table_rgb(table, static_cast<int>(i));
  }
  auto pixel_rgba = [&](std::size_t p, std::uint32_t& rgb, std::uint8_t& a) {
    if (img.indexed) {
      const auto& e = img.palette[img.indices[p]];
      rgb = rgb_of(e[0], e[1], e[2]);
      a = e[3];
    } else {
      const std::uint8_t* q = &img.rgba[4 * p];
      rgb = rgb_of(q[0], q[1], q[2]);
      a = q[3];
    }
  };
  // A page saved without its transparency (no pixel transparent at all)
  // shows value 0 in a colour of the editor's choosing, opaque: the colour
  // of a pixel that held 0 is taken as 0 wherever it is not a pixel's own.
  bool clear_by_colour = false;
  std::uint32_t clear_rgb = 0;
  if (!same_palette) {
    bool any_clear = false;
    std::size_t first_zero = 128 * 128;
    for (std::size_t p = 0; p < 128 * 128 && !any_clear; ++p) {
      std::uint32_t rgb;
      std::uint8_t a;
      pixel_rgba(p, rgb, a);
      any_clear = a == 0;
      if (page.values[p] == 0 && first_zero == 128 * 128) first_zero = p;
    }
    if (!any_clear && first_zero < 128 * 128) {
      std::uint8_t a;
      pixel_rgba(first_zero, clear_rgb, a);
      clear_by_colour = true;
    }
  }
  for (std::size_t p = 0; p < 128 * 128; ++p) {
    const int x = static_cast<int>(p % 128), y = static_cast<int>(p / 128);
    const Layer& l = page.sources[p];
    const int most = l.nibble != 0 ? 15 : l.source.kind == ByteSource::Cells && high.count(l.source.at) == 0 ? 127 : 255;
    int v;
    if (same_palette) {
      v = img.indices[p];
    } else {
      std::uint32_t rgb;
      std::uint8_t a;
      pixel_rgba(p, rgb, a);
      if (a != 0 && a != 255) {
        problems.add_at(target, p, where(file, x, y) + ": alpha " + std::to_string(a) +
                                       "; only fully transparent (0) or opaque (255) pixels can be put back");
        continue;
      }
      const int had = page.values[p];
      if (a == 0 && img.colour_key && had != 0 && table_rgb(table, had) == rgb) {
        // A colour key (RGB saved with value 0's colour as its tRNS) makes
        // every pixel of that colour transparent: those that showed it keep it.
        v = had;
      } else if (a == 0) {
        v = 0;
      } else if (had != 0 && table_rgb(table, had) == rgb) {
        v = had;
      } else if (clear_by_colour && rgb == clear_rgb) {
        v = 0;
      } else {
        v = -1;
        for (int i = 1; i <= most && v < 0; ++i) {
          if (table_rgb(table, i) == rgb) v = i;
        }
        if (v < 0) {
          problems.add_at(target, p, where(file, x, y) + ": colour " + hex_colour(rgb) +
                                         " is none of the colours this page can hold (values 1-" + std::to_string(most) + ")");
          continue;
        }
      }
    }
    if (v == page.values[p]) continue;
    if (l.source.kind == ByteSource::None) {
      problems.add_at(target, p, where(file, x, y) + ": this page pixel comes from no byte of the file (the page was never filled there)");
      continue;
    }
    if (v > most) {
      problems.add_at(target, p, where(file, x, y) + ": value " + std::to_string(v) + " cannot be stored there; this page holds 0-" +
                                     std::to_string(most));
      continue;
    }
    out.push_back({p, static_cast<std::uint8_t>(v)});
  }
  return out;
}


// ---------------------------------------------------------------- the sheet

// A frame of the sheet: its rectangle there, and where that lies in its
// picture (the trimmed rectangle, or all of an opaque frame).
struct SheetRect {
  int sx = 0, sy = 0, w = 0, h = 0;  // on the sheet
  int px = 0, py = 0;                // in the picture
};

// The sheet (export --sheet) as RGBA, with its atlas's frames by picture
// stem.
struct SheetRead {
  std::string file;
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
  std::map<std::string, SheetRect> frames;
};

std::string stem_of(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  const std::size_t slash = name.rfind('/');
  return dot == std::string::npos || (slash != std::string::npos && dot < slash) ? name : name.substr(0, dot);
}

// The atlas's frames and the sheet's size, each frame checked to lie inside
// the sheet and its picture.
SheetRead read_atlas(const Folder& folder, const std::string& atlas, const std::map<std::string, const ExportedPicture*>& by_stem) {
  SheetRead out;
  const std::uint64_t limit = (std::uint64_t{1} << 16) + 1024 * static_cast<std::uint64_t>(by_stem.size());
  const auto bad = [&](const std::string& why) { return Refusal("cannot read the atlas " + folder.file(atlas) + ": " + why); };
  Bytes text;
  try {
    text = *read_below(folder, atlas, limit);
  } catch (const Error& e) {
    throw Refusal(e.what());
  }
  try {
    const nlohmann::json j = nlohmann::json::parse(text.begin(), text.end());
    out.width = j.at("meta").at("size").at("w").get<int>();
    out.height = j.at("meta").at("size").at("h").get<int>();
    if (out.width <= 0 || out.height <= 0 || out.width > 1 << 15 || out.height > 1 << 15) throw bad("the sheet's size is out of range");
    for (const auto& [key, f] : j.at("frames").items()) {
      const auto pic = by_stem.find(key);
      if (pic == by_stem.end()) throw bad("its frame " + key + " is no picture of the manifest");
      SheetRect r;
      r.sx = f.at("frame").at("x").get<int>();
      r.sy = f.at("frame").at("y").get<int>();
      r.w = f.at("frame").at("w").get<int>();
      r.h = f.at("frame").at("h").get<int>();
      r.px = f.at("spriteSourceSize").at("x").get<int>();
      r.py = f.at("spriteSourceSize").at("y").get<int>();
      const ExportedPicture& mp = *pic->second;
      if (f.value("rotated", false) || r.w <= 0 || r.h <= 0 || r.sx < 0 || r.sy < 0 || r.sx > out.width - r.w ||
          r.sy > out.height - r.h || r.px < 0 || r.py < 0 || r.px > mp.width - r.w || r.py > mp.height - r.h) {
        throw bad("its frame " + key + " does not lie inside the sheet and its picture");
      }
      out.frames[key] = r;
    }
  } catch (const nlohmann::json::exception& e) {
    throw bad(e.what());
  }
  return out;
}

// The sheet's pixels as RGBA, or nothing when it is not in the folder (then
// nothing of it is an edit). A sheet an editor saved without transparency
// (no transparent pixel at all) takes the colour it gave the pixels between
// the frames as transparent, in the frames too. A pixel outside every frame
// that is no longer transparent is refused: it belongs to no picture.
std::optional<SheetRead> read_sheet(const Folder& folder, const ExportRecord& m,
                                    const std::map<std::string, const ExportedPicture*>& by_stem, Problems& problems) {
  if (m.sheet.empty()) return std::nullopt;
  const std::string atlas = stem_of(m.sheet) + ".json";
  const int fd = open_below(folder, m.sheet, true);
  if (fd < 0) return std::nullopt;
  platform::close(fd);
  SheetRead sheet = read_atlas(folder, atlas, by_stem);
  sheet.file = m.sheet;
  std::optional<PngImage> png;
  try {
    const Bytes bytes = *read_below(folder, m.sheet, png_bytes_limit(sheet.width, sheet.height));
    png = read_png(bytes, PngExpect{sheet.width, sheet.height});
  } catch (const PngSizeError& e) {
    throw Refusal(m.sheet + " is " + std::to_string(e.width()) + " x " + std::to_string(e.height()) + ", its atlas says " +
                  std::to_string(sheet.width) + " x " + std::to_string(sheet.height) + ": the sheet's size cannot change");
  } catch (const Error& e) {
    const std::string text = e.what();
    throw Refusal(text.rfind("cannot read ", 0) == 0 ? text : "cannot read " + folder.file(m.sheet) + ": " + text);
  }
  const std::size_t n = static_cast<std::size_t>(sheet.width) * static_cast<std::size_t>(sheet.height);
  sheet.rgba.resize(4 * n);
  for (std::size_t p = 0; p < n; ++p) {
    if (png->indexed) {
      const auto& e = png->palette[png->indices[p]];
      std::copy(e.begin(), e.end(), sheet.rgba.begin() + static_cast<std::ptrdiff_t>(4 * p));
    } else {
      std::copy_n(png->rgba.begin() + static_cast<std::ptrdiff_t>(4 * p), 4, sheet.rgba.begin() + static_cast<std::ptrdiff_t>(4 * p));
    }
  }
  std::vector<char> inside(n, 0);
  for (const auto& [key, r] : sheet.frames) {
    for (int y = r.sy; y < r.sy + r.h; ++y) {
      std::fill_n(inside.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(y) * sheet.width + r.sx), r.w, 1);
    }
  }
  bool any_clear = false;
  for (std::size_t p = 0; p < n && !any_clear; ++p) any_clear = sheet.rgba[4 * p + 3] == 0;
  std::optional<std::uint32_t> background;  // the colour of the pixels between frames, in a sheet without transparency
  if (!any_clear) {
    for (std::size_t p = 0; p < n && !background; ++p) {
      if (!inside[p]) background = rgb_of(sheet.rgba[4 * p], sheet.rgba[4 * p + 1], sheet.rgba[4 * p + 2]);
    }
  }
  for (std::size_t p = 0; p < n; ++p) {
    std::uint8_t* q = &sheet.rgba[4 * p];
    if (background && rgb_of(q[0], q[1], q[2]) == *background) q[3] = 0;
    if (!inside[p] && q[3] != 0) {
      problems.add(where(m.sheet, static_cast<int>(p % static_cast<std::size_t>(sheet.width)), static_cast<int>(p / static_cast<std::size_t>(sheet.width))) +
                    ": this pixel lies outside every frame of the atlas " + atlas +
                    " and belongs to no picture; draw inside a frame's rectangle, or in the picture's own file");
    }
  }
  return sheet;
}

// The picture `mp` as its frame on the sheet shows it: the frame's
// rectangle from the sheet, every other pixel as F shows it (transparent
// outside the trimmed rectangle).
PngImage frame_picture(const SheetRead& sheet, const SheetRect& f, const TracedPicture& r, bool transparent0) {
  PngImage img;
  img.width = r.width;
  img.height = r.height;
  const std::size_t n = r.pixels.size();
  img.rgba.resize(4 * n);
  for (std::size_t p = 0; p < n; ++p) {
    const int had = r.pixels[p];
    const Rgb c = table_rgb(r.colour_table, had);
    std::uint8_t* q = &img.rgba[4 * p];
    q[0] = static_cast<std::uint8_t>(c >> 16);
    q[1] = static_cast<std::uint8_t>(c >> 8);
    q[2] = static_cast<std::uint8_t>(c);
    q[3] = transparent0 && had == 0 ? 0 : 255;
  }
  for (int y = 0; y < f.h; ++y) {
    for (int x = 0; x < f.w; ++x) {
      const std::size_t from = 4 * (static_cast<std::size_t>(f.sy + y) * static_cast<std::size_t>(sheet.width) + static_cast<std::size_t>(f.sx + x));
      const std::size_t to = 4 * (static_cast<std::size_t>(f.py + y) * static_cast<std::size_t>(r.width) + static_cast<std::size_t>(f.px + x));
      std::copy_n(sheet.rgba.begin() + static_cast<std::ptrdiff_t>(from), 4, img.rgba.begin() + static_cast<std::ptrdiff_t>(to));
    }
  }
  return img;
}

// The colour a target asks of pixel p (kTransparent for transparency).
std::uint32_t asked(const Target& t, const TracedPicture& r, bool transparent0, std::size_t p) {
  if (t.index[p] < 0) return t.colour[p];
  const int k = t.index[p];
  if (transparent0 && k == 0) return kTransparent;
  for (const auto& [i, rgb] : t.palette) {
    if (i == k) return rgb;
  }
  return table_rgb(r.colour_table, k);
}

// ---------------------------------------------------------------- files not read

// Whether a name ends as a picture file an editor may save.
bool picture_like(const std::string& name) {
  static const char* const kExtensions[] = {"png", "jpg", "jpeg", "jpe", "jfif", "bmp", "gif", "tif", "tiff", "webp", "tga",
                                            "pcx", "ppm", "pgm", "pnm", "ico", "xcf", "psd", "kra", "ora", "avif", "jxl", "qoi"};
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  const std::string ext = cel::ascii_lower(name.substr(dot + 1));
  for (const char* e : kExtensions) {
    if (ext == e) return true;
  }
  return false;
}

// The picture files of the folder (and of pages/, when the export has
// pages) that the import does not read: not a picture, page or the sheet of
// the manifest, nor a file the export writes beside them (NAME_*.png: the
// sheet and the animated sequences).
std::vector<std::string> files_not_read(const Folder& folder, const ExportRecord& m, const std::set<std::string>& read) {
  const std::string extra = std::string(cel::kind_names[m.kind]) + "_";
  std::vector<std::string> out;
  auto look = [&](const std::vector<std::string>& names, const std::string& prefix) {
    for (const std::string& name : names) {
      const std::string file = prefix + name;
      if (name.rfind(kWorkPrefix, 0) == 0 || !picture_like(name) || read.count(file)) continue;
      if (prefix.empty() && name.rfind(extra, 0) == 0 && name.size() > 4 && name.compare(name.size() - 4, 4, ".png") == 0) continue;
      out.push_back(file);
    }
  };
  look(folder.names(), "");
  if (!m.pages.empty()) {
    try {
      look(Folder::to_read(folder.file("pages")).names(), "pages/");
    } catch (const Error&) {  // no pages/ folder: every page is missing, and each is warned of
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The warnings for the files missing and not read: a picture saved in
// another format in its place is named with it.
std::vector<std::string> file_warnings(const std::vector<std::string>& missing, const std::vector<std::string>& strays,
                                       const std::set<std::string>& read, const std::set<std::string>& from_sheet) {
  std::map<std::string, std::string> read_by_stem;  // lower-case stem -> the file read
  for (const std::string& f : read) read_by_stem[cel::ascii_lower(stem_of(f))] = f;
  std::map<std::string, std::vector<std::string>> strays_by_stem;
  for (const std::string& f : strays) strays_by_stem[cel::ascii_lower(stem_of(f))].push_back(f);
  std::vector<std::string> out;
  std::set<std::string> told;
  for (const std::string& f : missing) {
    const auto in_place = strays_by_stem.find(cel::ascii_lower(stem_of(f)));
    if (in_place == strays_by_stem.end()) {
      out.push_back(f + " is not in the folder; " + (from_sheet.count(f) ? "taken from its frame in the sheet" : "taken as unchanged") +
                    " (--strict refuses it)");
      continue;
    }
    std::string names;
    for (const std::string& s : in_place->second) {
      names += (names.empty() ? "" : ", ") + s;
      told.insert(s);
    }
    out.push_back(f + " is not in the folder, but " + names + (in_place->second.size() == 1 ? " is" : " are") +
                  ": import reads each picture from its own file only, as exported; taken as unchanged (--strict refuses it)");
  }
  for (const std::string& s : strays) {
    if (told.count(s)) continue;
    const auto beside = read_by_stem.find(cel::ascii_lower(stem_of(s)));
    if (beside != read_by_stem.end()) {
      out.push_back(s + " is not read (import reads " + beside->second + "): an edit saved in it is not taken (--strict refuses it)");
    } else {
      out.push_back(s + " is no file of the export (a picture renamed?) and is not read (--strict refuses it)");
    }
  }
  return out;
}

}  // namespace

std::set<std::int64_t> blocks_above_127(const Rendering& rendering) {
  std::set<std::int64_t> high;
  for (const PageSnapshot& page : rendering.pages) {
    for (std::size_t p = 0; p < page.values.size(); ++p) {
      const Layer& l = page.sources[p];
      if (l.source.kind == ByteSource::Cells && l.nibble == 0 && page.values[p] > 127) high.insert(l.source.at);
    }
  }
  for (const TracedPicture& r : rendering.pictures) {
    for (const Layer& l : r.layers) {
      if (l.source.kind == ByteSource::Cells && l.nibble == 0 && l.value > 127) high.insert(l.source.at);
    }
  }
  return high;
}

Targets read_targets(const Folder& folder, const Source& source, bool strict, Problems& problems) {
  const ExportRecord& m = source.manifest;
  const Rendering& before = source.before;
  // The export holds the last picture of each name.
  std::map<std::string, int> last;
  for (std::size_t i = 0; i < before.pictures.size(); ++i) last[before.pictures[i].name] = static_cast<int>(i);
  std::map<std::string, const ExportedPicture*> by_stem;
  for (const ExportedPicture& mp : m.pictures) by_stem[stem_of(mp.file)] = &mp;
  const std::optional<SheetRead> sheet = read_sheet(folder, m, by_stem, problems);
  std::set<std::string> sheet_taken;  // the pictures taken from the sheet
  // Exports that earlier versions made on POSIX systems name the pictures
  // numbered from 1000 on in their older form ("portr:00.png").
  std::map<std::string, int> earlier;
  for (std::size_t i = 0; i < before.pictures.size(); ++i) {
    const std::string older = earlier_picture_name(before.pictures[i].name);
    if (older != before.pictures[i].name) earlier[older] = static_cast<int>(i);
  }
  std::map<int, std::string> file_of;  // picture -> the manifest's file of it
  Targets targets;
  for (const ExportedPicture& mp : m.pictures) {
    auto it = last.find(mp.picture);
    if (it == last.end()) {
      it = earlier.find(mp.picture);
      if (it == earlier.end()) throw Refusal(mp.file + " is in the manifest but the data file makes no such picture");
    }
    const int index = it->second;
    const auto [named, fresh] = file_of.emplace(index, mp.file);
    if (!fresh) throw Refusal(m.path + " names one picture twice (" + named->second + ", " + mp.file + ")");
    const TracedPicture& r = before.pictures[static_cast<std::size_t>(index)];
    const bool transparent0 = r.sprite && !m.opaque;
    const std::optional<PngImage> png = read_picture(folder, mp.file, r.width, r.height, "the data file makes it");
    if (!png) targets.missing.push_back(mp.file);
    Target t;
    if (png) {
      t = target_of(*png, mp, r, transparent0, index, problems);
    } else {
      t.file = mp.file;
      t.index.assign(r.pixels.begin(), r.pixels.end());
    }
    // A frame edited in the sheet is an edit of its picture; when the
    // picture's file is edited too, the two must ask the same.
    const auto frame = sheet ? sheet->frames.find(stem_of(mp.file)) : decltype(sheet->frames.cend()){};
    if (sheet && frame != sheet->frames.end()) {
      const SheetRect& rect = frame->second;
      if (rect.px > r.width - rect.w || rect.py > r.height - rect.h) {
        throw Refusal("the atlas of " + sheet->file + " places the frame " + frame->first + " outside its picture (" +
                      std::to_string(r.width) + " x " + std::to_string(r.height) + ")");
      }
      Target on_sheet = target_of(frame_picture(*sheet, frame->second, r, transparent0), mp, r, transparent0, index, problems);
      if (on_sheet.edited && !t.edited) {
        t = std::move(on_sheet);
        targets.from_sheet.push_back(mp.file + ": edited in " + sheet->file + ", taken from its frame there");
        sheet_taken.insert(mp.file);
      } else if (on_sheet.edited) {
        const SheetRect& f = frame->second;
        bool differ = false;
        for (int y = f.py; y < f.py + f.h && !differ; ++y) {
          for (int x = f.px; x < f.px + f.w && !differ; ++x) {
            const std::size_t p = static_cast<std::size_t>(y) * static_cast<std::size_t>(r.width) + static_cast<std::size_t>(x);
            if (asked(t, r, transparent0, p) == asked(on_sheet, r, transparent0, p)) continue;
            differ = true;
            problems.add(mp.file + " and its frame in " + sheet->file + " are both edited and differ: " + where(mp.file, x, y) +
                          " is not " + where(sheet->file, f.sx + x - f.px, f.sy + y - f.py) +
                          "; edit the picture in one of them (or make both the same)");
          }
        }
      }
    }
    t.picture = index;
    targets.pictures.push_back(std::move(t));
  }
  for (const Target& t : targets.pictures) {
    if (t.edited) targets.edited.insert(t.picture);
  }
  targets.page_changes.resize(m.pages.size());
  const std::set<std::int64_t> high = blocks_above_127(before);
  for (std::size_t i = 0; i < m.pages.size(); ++i) {
    targets.page_changes[i] = page_edits(folder, m.pages[i], before.pages[i], high, targets.missing, page_target(i), problems);
    if (!targets.page_changes[i].empty()) targets.edited_pages.push_back(m.pages[i]);
  }
  std::set<std::string> read;
  for (const ExportedPicture& mp : m.pictures) read.insert(mp.file);
  read.insert(m.pages.begin(), m.pages.end());
  if (!m.sheet.empty()) read.insert(m.sheet);
  targets.strays = files_not_read(folder, m, read);
  targets.warnings = file_warnings(targets.missing, targets.strays, read, sheet_taken);
  if (strict && !targets.warnings.empty()) {
    const auto count = [](std::size_t n, const char* one, const char* many) { return std::to_string(n) + (n == 1 ? one : many); };
    std::string what;
    if (!targets.missing.empty()) what = count(targets.missing.size(), " picture of the manifest is", " pictures of the manifest are") + " not in the folder";
    if (!targets.strays.empty()) {
      what += (what.empty() ? "" : ", and ") + count(targets.strays.size(), " picture file of the folder is", " picture files of the folder are") + " not read";
    }
    std::vector<std::string> all = targets.missing;
    all.insert(all.end(), targets.strays.begin(), targets.strays.end());
    std::string list = all[0];
    for (std::size_t i = 1; i < all.size() && i < 10; ++i) list += ", " + all[i];
    if (all.size() > 10) list += " and " + std::to_string(all.size() - 10) + " more";
    throw Refusal(what + " (--strict): " + list);
  }
  return targets;
}

}  // namespace kit::importer
