// The importer (see import.hpp). Its steps, each of which may refuse:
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
// 8-bit pages 1-255 (1-127 in a cell block, where a value above 127 would
// turn the block's pages into 4-bit ones). A page-grid pixel shows its page
// byte as it is.
#include "kit/import/import.hpp"


#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <tuple>

#include "encode/cell_encoder.hpp"
#include "encode/splice.hpp"
#include "format/kinds.hpp"
#include "kit/model/conversion.hpp"
#include "kit/io/error.hpp"
#include "kit/io/files.hpp"
#include "kit/model/page_colours.hpp"
#include "kit/io/png_read.hpp"
#include "kit/model/trace.hpp"
#include "picture/file_io.hpp"

namespace fs = std::filesystem;

namespace kit {

namespace {

using Json = nlohmann::ordered_json;
using Bytes = std::vector<std::uint8_t>;

// An edit that cannot be honoured: exit code 1, nothing written.
class Refusal : public Error {
 public:
  using Error::Error;
};

std::string stem(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

std::string hex_colour(std::uint32_t rgb) {
  char s[8];
  std::snprintf(s, sizeof s, "#%06x", rgb & 0xFFFFFF);
  return s;
}

std::string where(const std::string& picture, int x, int y) {
  return picture + " (" + std::to_string(x) + ", " + std::to_string(y) + ")";
}

// "1-15, 17-31" from a set of values.
std::string ranges_text(const std::vector<int>& values) {
  if (values.empty()) return "none";
  std::string out;
  for (std::size_t i = 0; i < values.size();) {
    std::size_t j = i;
    while (j + 1 < values.size() && values[j + 1] == values[j] + 1) ++j;
    if (!out.empty()) out += ", ";
    out += std::to_string(values[i]);
    if (j > i) out += "-" + std::to_string(values[j]);
    i = j + 1;
  }
  return out;
}

std::string source_text(const ByteSource& s) {
  if (s.kind == ByteSource::Raw) return "file byte " + std::to_string(s.at);
  return "output byte " + std::to_string(s.index) + " of the cell block at " + std::to_string(s.at);
}

Bytes read_whole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Error("cannot read " + path + ": " + std::strerror(errno));
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// ---------------------------------------------------------------- manifest

struct ManifestPicture {
  std::string file;     // the PNG in the folder
  std::string picture;  // the converter's name (".bmp")
  int width = 0, height = 0;
};
struct Manifest {
  std::string path;
  int kind = -1;
  std::uint64_t size = 0;
  std::string sha256;
  bool opaque = false;
  std::vector<ManifestPicture> pictures;
  std::vector<std::string> pages;  // page PNGs in the order of first use (export --pages)
};

Manifest read_manifest(const std::string& dir) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    if (e.path().extension() == ".json" && cel::find_kind(stem(e.path().filename().string()).c_str()) >= 0) {
      found.push_back(e.path());
    }
  }
  if (ec) throw Refusal("cannot read the folder " + dir + ": " + ec.message());
  if (found.empty()) throw Refusal(dir + " holds no manifest (NAME.json, written by celkit export --json)");
  if (found.size() > 1) throw Refusal(dir + " holds more than one manifest");
  Manifest m;
  m.path = found[0].string();
  Json j;
  try {
    const Bytes text = read_whole(m.path);
    j = Json::parse(text.begin(), text.end());
    m.kind = cel::find_kind(j.at("kind").get<std::string>().c_str());
    if (!j.contains("input_size") || !j.contains("input_sha256"))
      throw Refusal(m.path + " does not record the input's size and SHA-256: export it again");
    m.size = j.at("input_size").get<std::uint64_t>();
    m.sha256 = j.at("input_sha256").get<std::string>();
    if (j.at("format").get<std::string>() != "png") throw Refusal("the export holds BMP pictures; import reads PNG exports");
    if (!j.at("complete").get<bool>()) throw Refusal("the export is not complete: its data file did not convert");
    if (j.contains("options") && j["options"].contains("opaque")) m.opaque = j["options"]["opaque"].get<bool>();
    for (const Json& p : j.at("pictures")) {
      if (p.at("file").is_null()) continue;
      ManifestPicture mp;
      mp.file = p.at("file").get<std::string>();
      mp.picture = stem(mp.file) + ".bmp";
      mp.width = p.at("width").get<int>();
      mp.height = p.at("height").get<int>();
      m.pictures.push_back(mp);
    }
    if (j.contains("pages")) {
      for (const Json& p : j["pages"]) m.pages.push_back(p.at("file").get<std::string>());
    }
  } catch (const Json::exception& e) {
    throw Refusal("cannot read the manifest " + m.path + ": " + e.what());
  }
  if (m.kind < 0) throw Refusal("the manifest " + m.path + " names no known kind");
  return m;
}

// ---------------------------------------------------------------- targets

constexpr std::uint32_t kTransparent = 0xFF000000u;  // a target "colour" for alpha 0

std::uint32_t table_rgb(const std::array<std::uint8_t, 1024>& table, int i) {
  const std::size_t k = static_cast<std::size_t>(i) * 4;
  return (std::uint32_t{table[k + 2]} << 16) | (std::uint32_t{table[k + 1]} << 8) | table[k];
}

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

Target target_of(const std::string& dir, const ManifestPicture& mp, const TracedPicture& r, bool transparent0) {
  Target t;
  t.file = mp.file;
  const std::size_t n = r.pixels.size();
  t.index.assign(r.pixels.begin(), r.pixels.end());
  const fs::path path = fs::path(dir) / mp.file;
  if (!fs::exists(path)) return t;  // not in the folder: taken as unchanged
  const PngImage img = read_png_file(path.string());
  if (img.width != r.width || img.height != r.height) {
    throw Refusal(mp.file + " is " + std::to_string(img.width) + " x " + std::to_string(img.height) +
                  ", the data file makes it " + std::to_string(r.width) + " x " + std::to_string(r.height) +
                  ": a picture's size cannot change");
  }
  if (img.indexed) {
    // Indices as they are; a changed palette entry is an edit of its colour.
    for (std::size_t p = 0; p < n; ++p) t.index[p] = img.indices[p];
    for (std::size_t i = 0; i < img.palette.size() && i < 256; ++i) {
      const auto& e = img.palette[i];
      const std::uint32_t rgb = (std::uint32_t{e[0]} << 16) | (std::uint32_t{e[1]} << 8) | e[2];
      if (rgb != table_rgb(r.colour_table, static_cast<int>(i))) t.palette.push_back({static_cast<int>(i), rgb});
    }
  } else {
    // By colour: a pixel that still shows what it showed keeps its index.
    t.colour.assign(n, 0);
    for (std::size_t p = 0; p < n; ++p) {
      std::uint32_t rgb;
      std::uint8_t a;
      const std::uint8_t* q = &img.rgba[4 * p];
      rgb = (std::uint32_t{q[0]} << 16) | (std::uint32_t{q[1]} << 8) | q[2];
      a = q[3];
      const int x = static_cast<int>(p % static_cast<std::size_t>(r.width)), y = static_cast<int>(p / static_cast<std::size_t>(r.width));
      if (a != 0 && a != 255) {
        throw Refusal(where(mp.file, x, y) + ": alpha " + std::to_string(a) +
                      "; only fully transparent (0) or opaque (255) pixels can be put back");
      }
      if (a == 0 && !transparent0) {
        throw Refusal(where(mp.file, x, y) + ": a transparent pixel in a picture that has no transparent colour");
      }
      const std::uint32_t want = a == 0 ? kTransparent : rgb;
      const int had = r.pixels[p];
      const std::uint32_t shown = transparent0 && had == 0 ? kTransparent : table_rgb(r.colour_table, had);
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
// hold: 0-15 in a 4-bit page, 0-127 in an 8-bit page of a cell block (a
// value above would make the block's pages 4-bit), 0-255 raw. Returns the
// changed pixels as (pixel, value).
std::vector<std::pair<std::size_t, std::uint8_t>> page_edits(const std::string& dir, const std::string& file,
                                                             const PageSnapshot& page) {
  std::vector<std::pair<std::size_t, std::uint8_t>> out;
  const fs::path path = fs::path(dir) / file;
  if (!fs::exists(path)) return out;
  const PngImage img = read_png_file(path.string());
  if (img.width != 128 || img.height != 128) {
    throw Refusal(file + " is " + std::to_string(img.width) + " x " + std::to_string(img.height) +
                  ", a page is 128 x 128: a picture's size cannot change");
  }
  const std::array<std::uint8_t, 1024> table = page_colour_table(page);
  bool same_palette = img.indexed && img.palette.size() <= 256;
  for (std::size_t i = 0; same_palette && i < img.palette.size(); ++i) {
    const auto& e = img.palette[i];
    same_palette = ((std::uint32_t{e[0]} << 16) | (std::uint32_t{e[1]} << 8) | e[2]) == table_rgb(table, static_cast<int>(i));
  }
  for (std::size_t p = 0; p < 128 * 128; ++p) {
    const int x = static_cast<int>(p % 128), y = static_cast<int>(p / 128);
    const Layer& l = page.sources[p];
    const int most = l.nibble != 0 ? 15 : l.source.kind == ByteSource::Cells ? 127 : 255;
    int v;
    if (same_palette) {
      v = img.indices[p];
    } else {
      std::uint32_t rgb;
      std::uint8_t a;
      if (img.indexed) {
        const auto& e = img.palette[img.indices[p]];
        rgb = (std::uint32_t{e[0]} << 16) | (std::uint32_t{e[1]} << 8) | e[2];
        a = e[3];
      } else {
        const std::uint8_t* q = &img.rgba[4 * p];
        rgb = (std::uint32_t{q[0]} << 16) | (std::uint32_t{q[1]} << 8) | q[2];
        a = q[3];
      }
      if (a != 0 && a != 255) {
        throw Refusal(where(file, x, y) + ": alpha " + std::to_string(a) +
                      "; only fully transparent (0) or opaque (255) pixels can be put back");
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
          throw Refusal(where(file, x, y) + ": colour " + hex_colour(rgb) + " is none of the colours this page can hold (values 1-" +
                        std::to_string(most) + ")");
        }
      }
    }
    if (v == page.values[p]) continue;
    if (l.source.kind == ByteSource::None) {
      throw Refusal(where(file, x, y) + ": this page pixel comes from no byte of the file (the page was never filled there)");
    }
    if (v > most) {
      throw Refusal(where(file, x, y) + ": value " + std::to_string(v) + " cannot be stored there; this page holds 0-" +
                    std::to_string(most));
    }
    out.push_back({p, static_cast<std::uint8_t>(v)});
  }
  return out;
}

// ---------------------------------------------------------------- solve

// Marks the bytes of a colour word among the page pixels (whole bytes).
constexpr std::uint8_t kColourByte = 3;

// A page pixel: its byte's source and which half of it (or a colour word's byte).
struct PagePixel {
  ByteSource source;
  std::uint8_t nibble;
  bool operator<(const PagePixel& o) const {
    return std::tie(source.kind, source.at, source.index, nibble) <
           std::tie(o.source.kind, o.source.at, o.source.index, o.nibble);
  }
};
struct Assignment {
  std::uint8_t value;
  std::string picture;
  int x, y;
};

// The page value that makes `layer` show index `drawn`, if it can.
std::optional<std::uint8_t> value_for(const Layer& l, int drawn) {
  if (l.source.kind == ByteSource::None) return std::nullopt;
  if (l.grid) return static_cast<std::uint8_t>(drawn);
  const int v = (drawn - l.shift) & 255;
  if (v == 0) return std::nullopt;
  if (l.nibble != 0) {
    if (v > 15) return std::nullopt;
  } else if (l.source.kind == ByteSource::Cells && v > 127) {
    return std::nullopt;
  }
  return static_cast<std::uint8_t>(v);
}


class Solver {
 public:
  Solver(bool nearest, std::vector<std::string>& notes) : nearest_(nearest), notes_(notes) {}

  void pixel(const TracedPicture& r, const Target& t, std::size_t p) {
    const int x = static_cast<int>(p % static_cast<std::size_t>(r.width)), y = static_cast<int>(p / static_cast<std::size_t>(r.width));
    const Layer* first = r.layers.data() + r.first[p];
    const std::size_t count = r.first[p + 1] - r.first[p];
    // The visible layer: the last opaque one (any grid layer shows).
    int visible = -1;
    for (std::size_t i = count; i-- > 0;) {
      if (first[i].grid || first[i].value != 0) {
        visible = static_cast<int>(i);
        break;
      }
    }
    if (t.index[p] == 0 && !(visible >= 0 && first[visible].grid)) {
      // Transparent: every opaque page pixel laid here becomes 0.
      for (std::size_t i = 0; i < count; ++i) {
        if (first[i].value == 0) continue;
        if (first[i].source.kind == ByteSource::None)
          throw Refusal(where(t.file, x, y) + ": the page pixel shown here comes from no byte of the file");
        assign(first[i], 0, t.file, x, y);
      }
      return;
    }
    // The layers that may take the value: the visible one, then those drawn
    // over it (which then cover it), from the top.
    std::vector<std::size_t> order;
    if (visible >= 0) order.push_back(static_cast<std::size_t>(visible));
    for (std::size_t i = count; i-- > static_cast<std::size_t>(visible + 1);) order.push_back(i);
    if (order.empty()) {
      throw Refusal(where(t.file, x, y) + ": no part covers this pixel, so it can only stay transparent (index 0)");
    }
    std::vector<int> wanted;  // indices that would do, best first
    if (t.index[p] >= 0) {
      wanted.push_back(t.index[p]);
    } else {
      for (int i = 0; i < 256; ++i) {
        if (table_rgb(r.colour_table, i) == t.colour[p]) wanted.push_back(i);
      }
    }
    for (std::size_t li : order) {
      for (int w : wanted) {
        if (auto v = value_for(first[li], w)) {
          assign(first[li], *v, t.file, x, y);
          return;
        }
      }
    }
    std::vector<int> can;
    for (std::size_t li : order) {
      for (int i = 0; i < 256; ++i) {
        if (value_for(first[li], i)) can.push_back(i);
      }
    }
    std::sort(can.begin(), can.end());
    can.erase(std::unique(can.begin(), can.end()), can.end());
    if (t.index[p] >= 0) {
      throw Refusal(where(t.file, x, y) + ": index " + std::to_string(t.index[p]) +
                    " cannot be drawn there; the page pixels laid on it can show " + ranges_text(can));
    }
    if (nearest_ && !can.empty()) {
      auto dist = [&](int i) {
        const std::uint32_t a = table_rgb(r.colour_table, i), b = t.colour[p];
        long d = 0;
        for (int s = 0; s < 24; s += 8) {
          const long c = static_cast<long>((a >> s) & 255) - static_cast<long>((b >> s) & 255);
          d += c * c;
        }
        return d;
      };
      int best = can[0];
      for (int i : can) {
        if (dist(i) < dist(best)) best = i;
      }
      for (std::size_t li : order) {
        if (auto v = value_for(first[li], best)) {
          assign(first[li], *v, t.file, x, y);
          notes_.push_back(where(t.file, x, y) + ": " + hex_colour(t.colour[p]) + " taken as index " + std::to_string(best) +
                           " (" + hex_colour(table_rgb(r.colour_table, best)) + ")");
          return;
        }
      }
    }
    throw Refusal(where(t.file, x, y) + ": colour " + hex_colour(t.colour[p]) +
                  " is none of the colours the page pixels laid on it can show (indices " + ranges_text(can) +
                  "); use --nearest to take the nearest of them");
  }

  // A page pixel edited in a page picture.
  void page_pixel(const Layer& l, std::uint8_t value, const std::string& page, int x, int y) { assign(l, value, page, x, y); }

  // A colour word edited through a picture's palette: its two file bytes.
  void colour_word(const ByteSource& lo, const ByteSource& hi, std::uint16_t word, const std::string& what) {
    for (int k = 0; k < 2; ++k) {
      const ByteSource& src = k == 0 ? lo : hi;
      const auto value = static_cast<std::uint8_t>(k == 0 ? word & 0xFF : word >> 8);
      auto [it, fresh] = assigned_.emplace(PagePixel{src, kColourByte}, Assignment{value, what, -1, -1});
      if (!fresh && it->second.value != value) {
        throw Refusal("the colour word at file offset " + std::to_string(lo.at) + " is given two values, by " + it->second.picture +
                      " and by " + what);
      }
    }
  }

  const std::map<PagePixel, Assignment>& assignments() const { return assigned_; }

 private:
  void assign(const Layer& l, std::uint8_t value, const std::string& picture, int x, int y) {
    const PagePixel key{l.source, l.nibble};
    auto [it, fresh] = assigned_.emplace(key, Assignment{value, picture, x, y});
    if (!fresh && it->second.value != value) {
      throw Refusal("one page pixel (" + source_text(l.source) + (l.nibble == 1 ? ", low half" : l.nibble == 2 ? ", high half" : "") +
                    ") is given two values: " + std::to_string(it->second.value) + " for " +
                    where(it->second.picture, it->second.x, it->second.y) + " and " + std::to_string(value) + " for " +
                    where(picture, x, y));
    }
  }

  bool nearest_;
  std::vector<std::string>& notes_;
  std::map<PagePixel, Assignment> assigned_;
};

std::uint8_t with_value(std::uint8_t byte, std::uint8_t nibble, std::uint8_t v) {
  if (nibble == 0 || nibble == kColourByte) return v;
  if (nibble == 1) return static_cast<std::uint8_t>((byte & 0xF0) | (v & 15));
  return static_cast<std::uint8_t>((byte & 0x0F) | ((v & 15) << 4));
}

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

std::int64_t round4(std::int64_t v) { return (v + 3) & ~std::int64_t{3}; }

// With `unread` (the bytes of F no item of its layout takes), a block made
// anew moves only the bytes up to the first stretch of unread zeros after
// it that can take up its growth (the filler before items a family finds at
// fixed offsets), and everything from there on stays.
Bytes place(const Bytes& f, const std::map<PagePixel, Assignment>& assigned, Placement layout, std::vector<Range>& ranges,
            std::vector<Move>& moves, const std::vector<char>* unread = nullptr) {
  const bool absorb = unread != nullptr;
  Bytes g = f;
  // Raw bytes first (their offsets are F's; no block has moved yet).
  std::map<std::int64_t, std::uint8_t> raw;
  std::set<std::int64_t> colour_bytes;
  std::map<std::int64_t, std::map<std::uint32_t, std::vector<std::pair<std::uint8_t, std::uint8_t>>>> cells;
  for (const auto& [px, a] : assigned) {
    if (px.source.kind == ByteSource::Raw) {
      const std::int64_t at = px.source.at;
      auto it = raw.find(at);
      const std::uint8_t b = it != raw.end() ? it->second : f[static_cast<std::size_t>(at)];
      raw[at] = with_value(b, px.nibble, a.value);
      if (px.nibble == kColourByte) colour_bytes.insert(at);
    } else {
      cells[px.source.at][px.source.index].push_back({px.nibble, a.value});
    }
  }
  for (const auto& [at, b] : raw) {
    if (g[static_cast<std::size_t>(at)] == b) continue;
    g[static_cast<std::size_t>(at)] = b;
    const char* item = colour_bytes.count(at) ? "colour words" : "raw page bytes";
    if (!ranges.empty() && ranges.back().item == item && ranges.back().offset + ranges.back().size == at) {
      ++ranges.back().size;
    } else {
      ranges.push_back(Range{at, 1, item});
    }
  }
  // Cell blocks from the last one back, so that a block made anew and the
  // bytes it moves leave the offsets of the earlier ones as they are.
  for (auto it = cells.rbegin(); it != cells.rend(); ++it) {
    const std::int64_t at = it->first;
    const std::span<const std::uint8_t> from(f.data() + at, f.size() - static_cast<std::size_t>(at));
    const cel::encode::BlockLayout lay = cel::encode::parse_block(from);
    Bytes out = lay.output;
    for (const auto& [index, edits] : it->second) {
      for (const auto& [nibble, v] : edits) out[index] = with_value(out[index], nibble, v);
    }
    if (out == lay.output) continue;
    std::size_t needed = 0;
    const auto spliced = cel::encode::splice_block(from.subspan(0, lay.end), out, needed);
    if (spliced) {
      std::copy(spliced->block.begin(), spliced->block.end(), g.begin() + at);
      ranges.push_back(Range{at + spliced->first, spliced->last - spliced->first, "cell block at " + std::to_string(at)});
      continue;
    }
    if (layout == Placement::Keep) {
      throw Refusal("the cell block at offset " + std::to_string(at) + " needs " + std::to_string(needed) +
                    " more bytes than it has to hold the edit; --layout reflow may move what follows it");
    }
    const Bytes fresh = cel::encode::encode_cells_tight(out);
    const std::int64_t old_end = round4(at + lay.end), new_end = round4(at + static_cast<std::int64_t>(fresh.size()));
    const std::int64_t by = new_end - old_end;
    Bytes span(fresh);
    span.resize(static_cast<std::size_t>(new_end - at), 0);
    std::int64_t until = static_cast<std::int64_t>(f.size());  // F's bytes [old_end, until) move
    if (absorb) {
      // The first run of unread zeros after the block as long as its growth.
      if (by <= 0 || !moves.empty()) return {};
      std::int64_t run = 0;
      until = -1;
      for (std::int64_t i = old_end; i < static_cast<std::int64_t>(f.size()); ++i) {
        const auto k = static_cast<std::size_t>(i);
        run = f[k] == 0 && (*unread)[k] ? run + 1 : 0;
        if (run >= by) {
          until = i + 1 - by;
          break;
        }
      }
      if (until < 0) return {};
      g.erase(g.begin() + (until - 0), g.begin() + until + by);  // zeros that the growth takes up
    }
    g.erase(g.begin() + at, g.begin() + std::min<std::int64_t>(old_end, static_cast<std::int64_t>(g.size())));
    g.insert(g.begin() + at, span.begin(), span.end());
    moves.push_back(Move{at, old_end, by, absorb ? until : -1});
    ranges.push_back(Range{at, until + (absorb ? by : 0) - at,
                           "cell block at " + std::to_string(at) + " made anew; what follows moved" +
                               (absorb ? " up to " + std::to_string(until + by) : std::string())});
  }
  std::sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) { return a.offset < b.offset; });
  return g;
}

// ---------------------------------------------------------------- output

// G under a temporary name in its folder (made if missing), renamed when whole.
void write_output(const std::string& path, const Bytes& bytes) {
  const fs::path target(path);
  if (target.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) throw Error("cannot create the folder " + target.parent_path().string() + ": " + ec.message());
  }
  write_file_replacing(path, bytes.data(), bytes.size());
}

}  // namespace

ImportOutcome import_edits(const ImportOptions& o) {
  ImportOutcome outcome;
  try {
    const Manifest m = read_manifest(o.dir);
    const FileDigest digest = digest_file(o.data);
    if (digest.size != m.size || digest.sha256 != m.sha256) {
      throw Refusal(o.data + " is not the file that was exported to " + o.dir + " (its size or SHA-256 differs)");
    }
    {
      std::error_code ec;
      if (fs::exists(o.output, ec) && fs::equivalent(o.output, o.data, ec)) {
        throw Refusal("the output " + o.output + " is the data file itself; import never writes over it");
      }
    }
    const Bytes f = read_whole(o.data);
    const int kind = m.kind;

    // F's pictures (and pages); the export holds the last picture of each name.
    const bool with_pages = !m.pages.empty();
    const Rendering before = render(f, kind, {}, with_pages);
    if (!before.ok) throw Refusal(o.data + " does not convert: " + before.message.substr(0, before.message.find('\n')));
    if (before.pages.size() != m.pages.size()) throw Refusal("the manifest lists other pages than the data file has");
    std::map<std::string, int> last;
    for (std::size_t i = 0; i < before.pictures.size(); ++i) last[before.pictures[i].name] = static_cast<int>(i);

    std::vector<Target> targets;
    for (const ManifestPicture& mp : m.pictures) {
      auto it = last.find(mp.picture);
      if (it == last.end()) throw Refusal(mp.file + " is in the manifest but the data file makes no such picture");
      const TracedPicture& r = before.pictures[static_cast<std::size_t>(it->second)];
      Target t = target_of(o.dir, mp, r, r.sprite && !m.opaque);
      t.picture = it->second;
      targets.push_back(std::move(t));
    }
    std::set<int> edited;
    for (const Target& t : targets) {
      if (t.edited) edited.insert(t.picture);
    }
    std::vector<std::vector<std::pair<std::size_t, std::uint8_t>>> page_changes(m.pages.size());
    std::vector<std::string> edited_pages;
    for (std::size_t i = 0; i < m.pages.size(); ++i) {
      page_changes[i] = page_edits(o.dir, m.pages[i], before.pages[i]);
      if (!page_changes[i].empty()) edited_pages.push_back(m.pages[i]);
    }
    std::vector<std::string> notes;
    std::vector<Range> ranges;
    std::vector<Move> moves;
    Bytes g = f;
    Bytes pages_only;  // F with the page edits alone, when pictures are edited too
    Solver solver(o.nearest, notes);
    for (std::size_t i = 0; i < m.pages.size(); ++i) {
      for (const auto& [p, v] : page_changes[i]) {
        solver.page_pixel(before.pages[i].sources[p], v, m.pages[i], static_cast<int>(p % 128), static_cast<int>(p / 128));
      }
    }
    // Palette edits: the colour word each changed entry was read from.
    std::vector<std::string> colour_notes;
    for (const Target& t : targets) {
      const TracedPicture& r = before.pictures[static_cast<std::size_t>(t.picture)];
      for (const auto& [entry, rgb] : t.palette) {
        const std::string what = t.file + " colour " + std::to_string(entry);
        int ch[3] = {static_cast<int>(rgb >> 16), static_cast<int>((rgb >> 8) & 255), static_cast<int>(rgb & 255)};
        bool rounded = false;
        for (int& c : ch) {
          if (c % 8 == 0) {
            c /= 8;
            continue;
          }
          if (!o.round_colours) {
            throw Refusal(what + " is " + hex_colour(rgb) +
                          ": colours are stored with 5 bits per channel, so each channel must be a multiple of 8 (0-248); "
                          "use --round-colours to round it");
          }
          c = std::min(31, (c + 4) / 8);
          rounded = true;
        }
        const ByteSource& lo = r.palette_sources[static_cast<std::size_t>(2 * entry)];
        const ByteSource& hi = r.palette_sources[static_cast<std::size_t>(2 * entry + 1)];
        if (lo.kind != ByteSource::Raw || hi.kind != ByteSource::Raw) {
          throw Refusal(what + ": this colour comes from no colour word of the file (the palette entry is cleared or filled by "
                        "the converter), so it cannot change");
        }
        const std::uint16_t old_word = static_cast<std::uint16_t>(f[static_cast<std::size_t>(lo.at)] | (f[static_cast<std::size_t>(hi.at)] << 8));
        const auto word = static_cast<std::uint16_t>((old_word & 0x8000) | ch[0] | (ch[1] << 5) | (ch[2] << 10));
        solver.colour_word(lo, hi, word, what);
        if (rounded) {
          colour_notes.push_back(what + ": " + hex_colour(rgb) + " rounded to " +
                                 hex_colour((std::uint32_t(ch[0] * 8) << 16) | (std::uint32_t(ch[1] * 8) << 8) | std::uint32_t(ch[2] * 8)));
        }
      }
    }
    notes.insert(notes.end(), colour_notes.begin(), colour_notes.end());
    if (!edited_pages.empty() && !edited.empty()) {
      std::vector<Range> r2;
      std::vector<Move> m2;
      pages_only = place(f, solver.assignments(), o.layout, r2, m2);
    }
    if (!edited.empty()) {
      const Rendering traced = render(f, kind, [&](int i) { return edited.count(i) > 0; });
      if (!traced.ok || traced.pictures.size() != before.pictures.size()) throw Error("the second rendering differs from the first");
      for (const Target& t : targets) {
        if (!t.edited) continue;
        const TracedPicture& r = traced.pictures[static_cast<std::size_t>(t.picture)];
        for (std::size_t p = 0; p < r.pixels.size(); ++p) {
          if (t.index[p] != r.pixels[p]) solver.pixel(r, t, p);
        }
      }
    }
    if (!solver.assignments().empty()) g = place(f, solver.assignments(), o.layout, ranges, moves);
    if (!edited_pages.empty() && edited.empty()) pages_only = g;
    // The pictures the page edits alone change, as they then look.
    std::map<int, std::vector<std::uint8_t>> by_pages;
    if (!pages_only.empty()) {
      const Rendering rp = render(pages_only, kind, {});
      if (rp.ok && rp.pictures.size() == before.pictures.size()) {
        for (const Target& t : targets) {
          const auto& px = rp.pictures[static_cast<std::size_t>(t.picture)].pixels;
          if (px != before.pictures[static_cast<std::size_t>(t.picture)].pixels) by_pages[t.picture] = px;
        }
      }
    }

    // The check: G's pictures against the targets. Returns the pictures
    // and pages that change without being edited; refuses otherwise.
    auto check = [&](const Bytes& g, const std::vector<Range>& ranges, const std::vector<Move>& moves) {
    std::vector<std::string> changed;  // not edited, but changed (shared page pixels)
    if (g != f) {
      const Rendering after = render(g, kind, {}, with_pages);
      if (!after.ok) throw Refusal("the new file would not convert: " + after.message.substr(0, after.message.find('\n')));
      bool same_pictures = after.pictures.size() == before.pictures.size();
      for (std::size_t i = 0; same_pictures && i < after.pictures.size(); ++i) {
        same_pictures = after.pictures[i].name == before.pictures[i].name && after.pictures[i].width == before.pictures[i].width &&
                        after.pictures[i].height == before.pictures[i].height;
      }
      if (!same_pictures) {
        throw Refusal(moves.empty() ? "the new file would make other pictures than the data file"
                                    : "moving the items after a re-coded block changes the pictures: this family's layout "
                                      "finds them at fixed offsets, so the block must fit where it is");
      }
      for (const Target& t : targets) {
        const TracedPicture& a = after.pictures[static_cast<std::size_t>(t.picture)];
        const TracedPicture& b = before.pictures[static_cast<std::size_t>(t.picture)];
        const bool transparent0 = b.sprite && !m.opaque;
        // Colours: the edited entries as edited (to the 5-bit steps); any
        // other change comes from a colour word another picture shares.
        bool other_colours = false;
        for (int i = 0; i < 256; ++i) {
          const std::uint32_t now = table_rgb(a.colour_table, i);
          auto e = std::find_if(t.palette.begin(), t.palette.end(), [&](const auto& pe) { return pe.first == i; });
          if (e != t.palette.end()) {
            std::uint32_t want = 0;
            for (int sh = 16; sh >= 0; sh -= 8) {
              const int c = static_cast<int>((e->second >> sh) & 255);
              want |= static_cast<std::uint32_t>((o.round_colours ? std::min(31, (c + 4) / 8) : c / 8) * 8) << sh;
            }
            if (now != want) {
              throw Refusal(t.file + " colour " + std::to_string(i) + ": the edit cannot be honoured; the new file shows " +
                            hex_colour(now) + " (the colour word is edited differently elsewhere)");
            }
          } else if (now != table_rgb(b.colour_table, i)) {
            other_colours = true;
          }
        }
        if (other_colours && std::find(changed.begin(), changed.end(), t.file) == changed.end()) changed.push_back(t.file);
        for (std::size_t p = 0; p < a.pixels.size(); ++p) {
          const int x = static_cast<int>(p % static_cast<std::size_t>(a.width)), y = static_cast<int>(p / static_cast<std::size_t>(a.width));
          const int now = a.pixels[p];
          if (!t.edited) {
            if (now == b.pixels[p]) continue;
            auto bp = by_pages.find(t.picture);
            if (bp != by_pages.end() && bp->second == a.pixels) {
              if (std::find(changed.begin(), changed.end(), t.file) == changed.end()) changed.push_back(t.file);  // as the edited pages show it
              break;
            }
            if (!o.propagate) {
              throw Refusal(where(t.file, x, y) + " would change from " + std::to_string(b.pixels[p]) + " to " + std::to_string(now) +
                            ": it shows a page pixel edited in another picture; make the same edit here too, or use "
                            "--propagate to let every picture that shows it change");
            }
            if (std::find(changed.begin(), changed.end(), t.file) == changed.end()) changed.push_back(t.file);
            break;
          }
          const bool ok = t.index[p] >= 0 ? now == t.index[p]
                                          : (transparent0 && now == 0 ? kTransparent : table_rgb(a.colour_table, now)) == t.colour[p];
          if (!ok && std::find_if(notes.begin(), notes.end(), [&](const std::string& n) { return n.rfind(where(t.file, x, y), 0) == 0; }) == notes.end()) {
            throw Refusal(where(t.file, x, y) + ": the edit cannot be honoured; the new file shows index " + std::to_string(now) +
                          " there (a page pixel shown here is shared with another edited pixel, or drawn over)");
          }
        }
      }
      // The pages: the edited ones as edited, the others as they were or
      // listed (their bytes are shown by an edited picture or page).
      if (after.pages.size() != before.pages.size()) throw Refusal("the new file would have other pages than the data file");
      for (std::size_t i = 0; i < after.pages.size(); ++i) {
        std::vector<std::uint8_t> want = before.pages[i].values;
        for (const auto& [p, v] : page_changes[i]) want[p] = v;
        if (after.pages[i].values == want) continue;
        if (!page_changes[i].empty()) {
          std::size_t p = 0;
          while (after.pages[i].values[p] == want[p]) ++p;
          throw Refusal(where(m.pages[i], static_cast<int>(p % 128), static_cast<int>(p / 128)) +
                        ": the edit cannot be honoured; the same page pixel is given another value elsewhere");
        }
        changed.push_back(m.pages[i]);
      }
      // Outside the ranges listed G is F.
      if (moves.empty()) {
        std::vector<char> listed(f.size(), 0);
        for (const Range& r : ranges) std::fill(listed.begin() + r.offset, listed.begin() + r.offset + r.size, 1);
        for (std::size_t i = 0; i < f.size(); ++i) {
          if (!listed[i] && f[i] != g[i]) throw Error("byte " + std::to_string(i) + " changed outside the ranges rewritten");
        }
      }
    }
    return changed;
    };
    std::vector<std::string> changed;
    try {
      changed = check(g, ranges, moves);
    } catch (const Refusal&) {
      // Moving everything after a block made anew broke the layout: the
      // family finds what follows at fixed offsets. Moving only up to the
      // unread zeros before those may do.
      if (moves.empty()) throw;
      const Move grown = moves.front();
      try {
        std::vector<char> unread(f.size(), 1);
        for (const auto& [at, n] : before.items) {
          for (std::int64_t i = std::max<std::int64_t>(at, 0); i < std::min<std::int64_t>(at + n, static_cast<std::int64_t>(f.size())); ++i) {
            unread[static_cast<std::size_t>(i)] = 0;
          }
        }
        std::vector<Range> r2;
        std::vector<Move> m2;
        const Bytes g2 = place(f, solver.assignments(), o.layout, r2, m2, &unread);
        if (g2.empty()) throw Refusal("no room");
        changed = check(g2, r2, m2);
        g = g2;
        ranges = r2;
        moves = m2;
      } catch (const Refusal&) {
        throw Refusal("the cell block at " + std::to_string(grown.block) + " made anew grows by " + std::to_string(grown.by) +
                      " bytes, and moving what follows it changes the pictures: this family finds those items at fixed "
                      "offsets, and no unread zeros lie before them to take up the growth");
      }
    }

    std::vector<std::string> edited_files;
    for (const Target& t : targets) {
      if (t.edited) edited_files.push_back(t.file);
    }
    edited_files.insert(edited_files.end(), edited_pages.begin(), edited_pages.end());
    if (!o.dry_run) write_output(o.output, g);
    if (!o.report.empty()) {
      Json rep{{"input", o.data},
               {"output", o.output},
               {"written", !o.dry_run},
               {"layout", o.layout == Placement::Keep ? "keep" : "reflow"},
               {"input_size", f.size()},
               {"output_size", g.size()}};
      Json rs = Json::array();
      for (const Range& r : ranges) rs.push_back(Json{{"offset", r.offset}, {"size", r.size}, {"item", r.item}});
      rep["ranges"] = std::move(rs);
      rep["edited"] = edited_files;
      rep["changed"] = changed;
      Json mv = Json::array();
      for (const Move& v : moves) {
        Json one{{"block", v.block}, {"from", v.from}, {"by", v.by}};
        if (v.until >= 0) one["until"] = v.until;
        mv.push_back(std::move(one));
      }
      rep["moved"] = std::move(mv);
      rep["nearest"] = notes;
      const std::string text = rep.dump(2) + "\n";
      write_file_replacing(o.report, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    }
    std::string line = (o.dry_run ? "dry run: " : "") + std::to_string(edited_files.size()) +
                       (edited_files.size() == 1 ? " edited picture, " : " edited pictures, ") + std::to_string(ranges.size()) +
                       (ranges.size() == 1 ? " byte range rewritten" : " byte ranges rewritten");
    if (!changed.empty()) line += ", " + std::to_string(changed.size()) + " more pictures changed with them";
    line += o.dry_run ? "; nothing written" : "; written to " + o.output;
    for (const Move& v : moves) {
      outcome.lines.push_back("the cell block at " + std::to_string(v.block) + " was made anew: the bytes from " +
                              std::to_string(v.from) + (v.until >= 0 ? " to " + std::to_string(v.until) : std::string(" on")) +
                              " moved by " + std::to_string(v.by));
    }
    for (const std::string& n : notes) outcome.lines.push_back(n);
    for (const std::string& c : changed) outcome.lines.push_back(c + " changed with the page pixels it shares");
    outcome.lines.push_back(line);
    outcome.exit_code = 0;
  } catch (const Refusal& r) {
    outcome.lines = {std::string("import refused: ") + r.what()};
    outcome.exit_code = 1;
  } catch (const std::exception& e) {
    outcome.lines = {std::string("import failed: ") + e.what()};
    outcome.exit_code = 1;
  }
  return outcome;
}

}  // namespace kit
