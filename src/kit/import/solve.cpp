// The solving: for every changed pixel, page pixel and palette entry, the
// file bytes (or half bytes) that make it so.
#include <algorithm>
#include <optional>
#include <set>
#include <tuple>

#include "kit/import/steps.hpp"

namespace kit::importer {

bool PagePixel::operator<(const PagePixel& o) const {
  return std::tie(source.kind, source.at, source.index, nibble) <
         std::tie(o.source.kind, o.source.at, o.source.index, o.nibble);
}

namespace {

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

// The page value that makes `layer` show index `drawn`, if it can.
std::optional<std::uint8_t> value_for(const Layer& l, int drawn, const std::set<std::int64_t>& high) {
  if (l.source.kind == ByteSource::None) return std::nullopt;
  if (l.grid) return static_cast<std::uint8_t>(drawn);
  const int v = (drawn - l.shift) & 255;
  if (v == 0) return std::nullopt;
  if (l.nibble != 0) {
    if (v > 15) return std::nullopt;
  } else if (l.source.kind == ByteSource::Cells && v > 127 && high.count(l.source.at) == 0) {
    return std::nullopt;
  }
  return static_cast<std::uint8_t>(v);
}


class Solver {
 public:
  Solver(bool nearest, std::vector<std::string>& notes, std::vector<Solution::Nearest>& tally, const std::set<std::int64_t>& high)
      : nearest_(nearest), notes_(notes), tally_(tally), high_(high) {}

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
      // The index drawn, then any other of the same colour: an editor
      // paints a colour with the first index that has it, which may lie in
      // a bank the part cannot draw.
      wanted.push_back(t.index[p]);
      const std::uint32_t rgb = table_rgb(r.colour_table, t.index[p]);
      for (int i = r.sprite ? 1 : 0; i < 256 && t.index[p] != 0; ++i) {
        if (i != t.index[p] && table_rgb(r.colour_table, i) == rgb) wanted.push_back(i);
      }
    } else {
      for (int i = 0; i < 256; ++i) {
        if (table_rgb(r.colour_table, i) == t.colour[p]) wanted.push_back(i);
      }
    }
    for (std::size_t li : order) {
      for (int w : wanted) {
        if (auto v = value_for(first[li], w, high_)) {
          assign(first[li], *v, t.file, x, y);
          return;
        }
      }
    }
    std::vector<int> can;
    for (std::size_t li : order) {
      for (int i = 0; i < 256; ++i) {
        if (value_for(first[li], i, high_)) can.push_back(i);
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
        if (auto v = value_for(first[li], best, high_)) {
          assign(first[li], *v, t.file, x, y);
          notes_.push_back(where(t.file, x, y) + ": " + hex_colour(t.colour[p]) + " taken as index " + std::to_string(best) +
                           " (" + hex_colour(table_rgb(r.colour_table, best)) + ")");
          if (tally_.empty() || tally_.back().picture != t.file) tally_.push_back(Solution::Nearest{t.file, 0, {}});
          ++tally_.back().pixels;
          tally_.back().indices.insert(best);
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

  const Assignments& assignments() const { return assigned_; }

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
  std::vector<Solution::Nearest>& tally_;
  const std::set<std::int64_t>& high_;  // cell blocks holding a byte above 127
  Assignments assigned_;
};

// Palette edits: the colour word each changed entry was read from, in 5
// bits per channel (rounded with --round-colours). Returns the notes of the
// colours rounded.
std::vector<std::string> solve_colours(const Source& source, const Targets& targets, bool round_colours, Solver& solver) {
  const Bytes& f = source.f;
  std::vector<std::string> colour_notes;
  for (const Target& t : targets.pictures) {
    const TracedPicture& r = source.before.pictures[static_cast<std::size_t>(t.picture)];
    for (const auto& [entry, rgb] : t.palette) {
      const std::string what = t.file + " colour " + std::to_string(entry);
      int ch[3] = {static_cast<int>(rgb >> 16), static_cast<int>((rgb >> 8) & 255), static_cast<int>(rgb & 255)};
      bool rounded = false;
      for (int& c : ch) {
        if (c % 8 == 0) {
          c /= 8;
          continue;
        }
        if (!round_colours) {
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
                               hex_colour(rgb_of(static_cast<std::uint8_t>(ch[0] * 8), static_cast<std::uint8_t>(ch[1] * 8), static_cast<std::uint8_t>(ch[2] * 8))));
      }
    }
  }
  return colour_notes;
}

}  // namespace

Solution solve(const Source& source, const Targets& targets, const ImportOptions& options) {
  const ExportRecord& m = source.manifest;
  const Rendering& before = source.before;
  Solution solution;
  std::vector<std::string>& notes = solution.notes;
  std::set<std::int64_t> high = blocks_above_127(before);
  Solver solver(options.nearest, notes, solution.nearest, high);
  for (std::size_t i = 0; i < m.pages.size(); ++i) {
    for (const auto& [p, v] : targets.page_changes[i]) {
      solver.page_pixel(before.pages[i].sources[p], v, m.pages[i], static_cast<int>(p % 128), static_cast<int>(p / 128));
    }
  }
  const std::vector<std::string> colour_notes = solve_colours(source, targets, options.round_colours, solver);
  notes.insert(notes.end(), colour_notes.begin(), colour_notes.end());
  solution.rounded = colour_notes;
  if (!targets.edited_pages.empty() && !targets.edited.empty()) {
    solution.pages_only = place(source.f, solver.assignments(), options.layout).g;
  }
  if (!targets.edited.empty()) {
    // The edited pictures traced back to their page pixels.
    const Rendering traced = render(source.f, m.kind, [&](int i) { return targets.edited.count(i) > 0; });
    if (!traced.ok || traced.pictures.size() != before.pictures.size()) throw Error("the second rendering differs from the first");
    const std::set<std::int64_t> traced_high = blocks_above_127(traced);
    high.insert(traced_high.begin(), traced_high.end());
    for (const Target& t : targets.pictures) {
      if (!t.edited) continue;
      const TracedPicture& r = traced.pictures[static_cast<std::size_t>(t.picture)];
      for (std::size_t p = 0; p < r.pixels.size(); ++p) {
        if (t.index[p] != r.pixels[p]) solver.pixel(r, t, p);
      }
    }
  }
  solution.assigned = solver.assignments();
  return solution;
}

}  // namespace kit::importer
