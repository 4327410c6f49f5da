// The targets: what every picture and page of the export should show, read
// from the folder against F's rendering.
#include <map>
#include <optional>
#include <set>

#include "kit/import/steps.hpp"
#include "kit/io/files.hpp"
#include "kit/io/png_encode.hpp"
#include "kit/io/png_read.hpp"
#include "kit/model/page_colours.hpp"

namespace kit::importer {

namespace {

// The PNG `file` of the folder read for a picture of width x height, or
// nothing when it is not there (taken as unchanged). Only a regular file
// inside the folder is read, no larger than such a picture can need, and
// one of another size is refused before its pixels are decoded.
std::uint32_t le(const Bytes& b, std::size_t at, int n) {
  std::uint32_t v = 0;
  for (int k = n; k-- > 0;) v = (v << 8) | b[at + static_cast<std::size_t>(k)];
  return v;
}

// An uncompressed 8-bit BMP, as `export --format bmp` writes it or an editor
// saves one (any palette length, rows padded to 4 bytes, bottom-up or
// top-down), as an indexed picture with every entry opaque; 24- and 32-bit
// ones as RGB. Its size is checked before any pixel is taken.
PngImage read_bmp(const Bytes& b, int width, int height) {
  if (b.size() < 54 || b[0] != 'B' || b[1] != 'M') throw Error("not a BMP file");
  const std::uint32_t pixels_at = le(b, 10, 4), info = le(b, 14, 4);
  if (info < 40 || 14 + static_cast<std::uint64_t>(info) > b.size()) throw Error("the BMP's header is cut short");
  const auto w = static_cast<std::int32_t>(le(b, 18, 4)), h = static_cast<std::int32_t>(le(b, 22, 4));
  const std::uint32_t bits = le(b, 28, 2), compression = le(b, 30, 4), used = le(b, 46, 4);
  const bool top_down = h < 0;
  const std::int64_t rows = top_down ? -static_cast<std::int64_t>(h) : h;
  if (w != width || rows != height) throw PngSizeError(w, static_cast<int>(rows));
  if (compression != 0 || (bits != 8 && bits != 24 && bits != 32)) {
    throw Error("the BMP is not uncompressed 8-, 24- or 32-bit (bits " + std::to_string(bits) + ", compression " +
                std::to_string(compression) + ")");
  }
  const std::size_t stride = (static_cast<std::size_t>(width) * (bits / 8) + 3) & ~std::size_t{3};
  if (pixels_at + stride * static_cast<std::size_t>(height) > b.size()) throw Error("the BMP's pixels are cut short");
  PngImage img;
  img.width = width;
  img.height = height;
  img.indexed = bits == 8;
  const std::size_t n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  if (img.indexed) {
    const std::size_t entries = used == 0 ? 256 : std::min<std::size_t>(used, 256);
    const std::size_t table = 14 + info;
    if (table + 4 * entries > pixels_at) throw Error("the BMP's colour table is cut short");
    for (std::size_t i = 0; i < entries; ++i) {
      img.palette.push_back({b[table + 4 * i + 2], b[table + 4 * i + 1], b[table + 4 * i], 255});
    }
    img.indices.resize(n);
  } else {
    img.rgba.resize(4 * n);
  }
  for (int y = 0; y < height; ++y) {
    const std::size_t row = pixels_at + stride * static_cast<std::size_t>(top_down ? y : height - 1 - y);
    for (int x = 0; x < width; ++x) {
      const std::size_t p = static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x);
      if (img.indexed) {
        const std::uint8_t i = b[row + static_cast<std::size_t>(x)];
        if (i >= img.palette.size()) throw Error("a BMP pixel's index lies past its colour table");
        img.indices[p] = i;
      } else {
        const std::size_t q = row + static_cast<std::size_t>(x) * (bits / 8);
        img.rgba[4 * p] = b[q + 2];
        img.rgba[4 * p + 1] = b[q + 1];
        img.rgba[4 * p + 2] = b[q];
        img.rgba[4 * p + 3] = 255;
      }
    }
  }
  return img;
}

std::optional<PngImage> read_picture(const Folder& folder, const std::string& file, int width, int height,
                                     const std::string& why) {
  try {
    const std::optional<Bytes> bytes = read_below(folder, file, png_bytes_limit(width, height), true);
    if (!bytes) return std::nullopt;
    if (bytes->size() >= 2 && (*bytes)[0] == 'B' && (*bytes)[1] == 'M') return read_bmp(*bytes, width, height);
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

Target target_of(const Folder& folder, const ExportedPicture& mp, const TracedPicture& r, bool transparent0,
                 std::vector<std::string>& missing, int picture, Problems& problems) {
  Target t;
  t.file = mp.file;
  const std::size_t n = r.pixels.size();
  t.index.assign(r.pixels.begin(), r.pixels.end());
  const std::optional<PngImage> png = read_picture(folder, mp.file, r.width, r.height, "the data file makes it");
  if (!png) {
    missing.push_back(mp.file);
    return t;
  }
  const PngImage& img = *png;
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
      if (img.indexed) {
        const auto& e = img.palette[img.indices[p]];
        rgb = rgb_of(e[0], e[1], e[2]);
        a = e[3];
      } else {
        const std::uint8_t* q = &img.rgba[4 * p];
        rgb = rgb_of(q[0], q[1], q[2]);
        a = q[3];
      }
      if (a != 0 && a != 255) {
        problems.add_at(target, p, where(file, x, y) + ": alpha " + std::to_string(a) +
                                       "; only fully transparent (0) or opaque (255) pixels can be put back");
        continue;
      }
      const int had = page.values[p];
      if (a == 0) {
        v = 0;
      } else if (had != 0 && table_rgb(table, had) == rgb) {
        v = had;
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
  Targets targets;
  for (const ExportedPicture& mp : m.pictures) {
    auto it = last.find(mp.picture);
    if (it == last.end()) throw Refusal(mp.file + " is in the manifest but the data file makes no such picture");
    const TracedPicture& r = before.pictures[static_cast<std::size_t>(it->second)];
    Target t = target_of(folder, mp, r, r.sprite && !m.opaque, targets.missing, it->second, problems);
    t.picture = it->second;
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
  if (strict && !targets.missing.empty()) {
    std::string list = targets.missing[0];
    for (std::size_t i = 1; i < targets.missing.size() && i < 10; ++i) list += ", " + targets.missing[i];
    if (targets.missing.size() > 10) list += " and " + std::to_string(targets.missing.size() - 10) + " more";
    throw Refusal(std::to_string(targets.missing.size()) + (targets.missing.size() == 1 ? " picture of the manifest is" : " pictures of the manifest are") +
                  " not in the folder (--strict): " + list);
  }
  return targets;
}

}  // namespace kit::importer
