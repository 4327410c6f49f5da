// The solving: for every changed pixel, page pixel and palette entry, the
// file bytes (or half bytes) that make it so.
#include <algorithm>
#include <optional>
#include <set>
#include <tuple>

#include "kit/import/steps.hpp"

namespace kit::importer {

// The nibble is part of the key, so the two halves of one byte are solved apart, while two parts
// that draw the same half meet in one entry. That meeting is how the solver notices conflicting
// edits.
bool PagePixel::operator<(const PagePixel& o) const {
  return std::tie(source.kind, source.at, source.index, nibble) <
         std::tie(o.source.kind, o.source.at, o.source.index, o.nibble);
}

namespace {

std::string source_text(const ByteSource& s) {
  if (s.kind == ByteSource::Raw) return "file byte " + std::to_string(s.at);
  return "output byte " + std::to_string(s.index) + " of the cell block at " + std::to_string(s.at);
}

// The page value that makes `layer` show index `drawn`, if it can.
std::optional<std::uint8_t> value_for(const Layer& l, int drawn, const std::set<std::int64_t>& high) {
  if (l.source.kind == ByteSource::None) return std::nullopt;
  // A grid layer shows the page value as it is, 0 included, without shift or limit.
  if (l.grid) return static_cast<std::uint8_t>(drawn);
  // Undoes the shift of the sub-palette, modulo 256: with shift 48, drawn index 53 needs page
  // value 5, and 48 needs 0, which would be transparent and so cannot show it.
  const int v = (drawn - l.shift) & 255;
  if (v == 0) return std::nullopt;
  if (l.nibble != 0) {
    if (v > 15) return std::nullopt;
  } else if (l.source.kind == ByteSource::Cells && v > 127 && high.count(l.source.at) == 0) {
    // In 8-bit cell data, values above 127 are taken only where the block is in `high`; raw page
    // bytes have no such limit.
    return std::nullopt;
  }
  return static_cast<std::uint8_t>(v);
}


// Gathers one value for each page pixel or colour byte in assigned_. The first value given stays,
// and a different one later becomes a problem instead of replacing it. So the order in which
// solve() feeds it edits decides which edit is reported as the clashing one.
class Solver {
 public:
  Solver(bool nearest, std::vector<std::string>& notes, std::vector<Solution::Nearest>& tally, const std::set<std::int64_t>& high,
         Problems& problems, PageFinder& pages)
      : nearest_(nearest), notes_(notes), tally_(tally), high_(high), problems_(problems), pages_(pages) {}

  // Tries to make pixel p of the edited picture come out as drawn by giving one layer a new value,
  // or by clearing the opaque ones for a transparent pixel. Each pixel ends in assignments, a
  // refusal, or both halves of a conflict noted by assign().
  void pixel(const TracedPicture& r, const Target& t, std::size_t p) {
    const int x = static_cast<int>(p % static_cast<std::size_t>(r.width)), y = static_cast<int>(p / static_cast<std::size_t>(r.width));
    // The layers of all pixels lie in one array, bottom to top; those of p run from r.first[p] up
    // to r.first[p + 1], so r.first has one more entry than there are pixels.
    const Layer* first = r.layers.data() + r.first[p];
    const std::size_t count = r.first[p + 1] - r.first[p];
    auto refuse = [&](const std::string& why) { problems_.add_at(t.picture, p, where(t.file, x, y) + ": " + why); };
    // The visible layer: the last opaque one (any grid layer shows).
    int visible = -1;
    for (std::size_t i = count; i-- > 0;) {
      if (first[i].grid || first[i].value != 0) {
        visible = static_cast<int>(i);
        break;
      }
    }
    // On a grid layer index 0 is an ordinary value, so it goes through the search below instead of
    // clearing anything.
    if (t.index[p] == 0 && !(visible >= 0 && first[visible].grid)) {
      // Transparent: every opaque page pixel laid here becomes 0.
      for (std::size_t i = 0; i < count; ++i) {
        if (first[i].value == 0) continue;
        // This check runs over all the layers before the first assignment, so a refused pixel
        // leaves none of its layers cleared.
        if (first[i].source.kind == ByteSource::None) return refuse("the page pixel shown here comes from no byte of the file");
      }
      for (std::size_t i = 0; i < count; ++i) {
        if (first[i].value != 0) assign(first[i], 0, t, x, y, p);
      }
      return;
    }
    // The layers that may take the value: the visible one, then those drawn
    // over it (which then cover it), from the top.
    std::vector<std::size_t> order;
    if (visible >= 0) order.push_back(static_cast<std::size_t>(visible));
    // With four layers and layer 1 visible, the order is 1, 3, 2. With nothing visible, visible +
    // 1 is 0 and the layers are tried from the top down. Layers below the visible one are left
    // out, as a change there would stay hidden.
    for (std::size_t i = count; i-- > static_cast<std::size_t>(visible + 1);) order.push_back(i);
    if (order.empty()) return refuse("no part covers this pixel, so it can only stay transparent (index 0)");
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
    // Layers come before indices: the visible layer with a second-choice index of the same colour
    // wins over a covering layer that could show the exact one.
    for (std::size_t li : order) {
      for (int w : wanted) {
        if (auto v = value_for(first[li], w, high_)) {
          // The search ends here even if assign() finds the page pixel already taken with another
          // value; no further layer is tried then.
          assign(first[li], *v, t, x, y, p);
          return;
        }
      }
    }
    std::vector<int> can;
    std::string parts;  // the parts laid on the pixel, top first
    for (std::size_t li : order) {
      for (int i = 0; i < 256; ++i) {
        if (value_for(first[li], i, high_)) can.push_back(i);
      }
    }
    for (std::size_t li : order) {
      const std::string part = part_text(first[li], high_);
      if (!part.empty()) parts += (parts.empty() ? "" : "; ") + part;
    }
    if (!parts.empty()) parts = " (" + parts + ")";
    std::sort(can.begin(), can.end());
    // Two layers can offer the same index, and ranges_text needs the list ascending and without
    // repeats.
    can.erase(std::unique(can.begin(), can.end()), can.end());
    // The colour wanted: the index's, or the RGB colour drawn.
    const std::uint32_t want = t.index[p] >= 0 ? table_rgb(r.colour_table, t.index[p]) : t.colour[p];
    if (nearest_ && !can.empty()) {
      // Squared distance summed over the three 8-bit channels: 0x102030 against 0x102838 gives 0 +
      // 64 + 64 = 128.
      auto dist = [&](int i) {
        const std::uint32_t a = table_rgb(r.colour_table, i);
        long d = 0;
        for (int s = 0; s < 24; s += 8) {
          const long c = static_cast<long>((a >> s) & 255) - static_cast<long>((want >> s) & 255);
          d += c * c;
        }
        return d;
      };
      int best = can[0];
      for (int i : can) {
        // The strict comparison leaves a tie with the lowest index.
        if (dist(i) < dist(best)) best = i;
      }
      for (std::size_t li : order) {
        if (auto v = value_for(first[li], best, high_)) {
          assign(first[li], *v, t, x, y, p);
          notes_.push_back(where(t.file, x, y) + ": " +
                           (t.index[p] >= 0 ? "index " + std::to_string(t.index[p]) + " (" + hex_colour(want) + ")" : hex_colour(want)) +
                           " taken as index " + std::to_string(best) + " (" + hex_colour(table_rgb(r.colour_table, best)) + ")");
          // Only the last tally entry is looked at, which works because solve() finishes one
          // picture before it starts the next.
          if (tally_.empty() || tally_.back().picture != t.file) tally_.push_back(Solution::Nearest{t.file, 0, {}});
          ++tally_.back().pixels;
          tally_.back().indices.insert(best);
          return;
        }
      }
    }
    // A negative index means the pixel was given as an RGB colour, which gets the message after
    // this one.
    if (t.index[p] >= 0) {
      return refuse("index " + std::to_string(t.index[p]) + " cannot be drawn there; the page pixels laid on it can show " +
                    ranges_text(can) + parts + "; draw one of those, or use --nearest to take the nearest of their colours");
    }
    // `parts` starts with a space for the message above; substr(1) drops it here.
    refuse("colour " + hex_colour(t.colour[p]) + " is none of the colours the page pixels laid on it can show " +
           (parts.empty() ? "(indices " + ranges_text(can) + ")" : parts.substr(1)) + "; use --nearest to take the nearest of them");
  }

  // A page pixel edited in a page picture.
  void page_pixel(const Layer& l, std::uint8_t value, const std::string& page, int target, int x, int y) {
    // Pages are 128 pixels wide, so x 5, y 2 is pixel 261. The false leaves the part out of a
    // conflict text, as no part is involved in a page edit.
    assign(l, value, page, target, x, y, static_cast<std::size_t>(y) * 128 + static_cast<std::size_t>(x), false);
  }

  // A colour word edited through a picture's palette: its two file bytes.
  void colour_word(const ByteSource& lo, const ByteSource& hi, std::uint16_t word, const std::string& what) {
    // Both bytes are checked before either is stored, so a refused word leaves no half of itself
    // behind. Entries in several pictures may share one word as long as they agree on it.
    for (int k = 0; k < 2; ++k) {
      const ByteSource& src = k == 0 ? lo : hi;
      const auto value = static_cast<std::uint8_t>(k == 0 ? word & 0xFF : word >> 8);
      auto it = assigned_.find(PagePixel{src, kColourByte});
      if (it != assigned_.end() && it->second.value != value) {
        problems_.add("the colour word at file offset " + std::to_string(lo.at) + " is given two values, by " + it->second.picture +
                      " and by " + what + "; give both entries the same colour");
        return;
      }
    }
    for (int k = 0; k < 2; ++k) {
      const auto value = static_cast<std::uint8_t>(k == 0 ? word & 0xFF : word >> 8);
      // A palette entry has no position in the picture, hence -1 for x and y. Where the byte is
      // already there with the same value, emplace leaves it as it is.
      assigned_.emplace(PagePixel{k == 0 ? lo : hi, kColourByte}, Assignment{value, what, -1, -1});
    }
  }

  const Assignments& assignments() const { return assigned_; }

 private:
  void assign(const Layer& l, std::uint8_t value, const Target& t, int x, int y, std::size_t p) {
    assign(l, value, t.file, t.picture, x, y, p, true);
  }
  // Page pixel `l` takes `value` for pixel p of `target`; a page pixel given
  // another value before keeps that one, and the pixel is a problem.
  void assign(const Layer& l, std::uint8_t value, const std::string& picture, int target, int x, int y, std::size_t p,
              bool sprite_pixel) {
    const PagePixel key{l.source, l.nibble};
    auto [it, fresh] = assigned_.emplace(key, Assignment{value, picture, x, y, l});
    // Several pixels can show one page pixel, and edits that agree on its value are fine.
    if (fresh || it->second.value == value) return;
    const Assignment& a = it->second;
    const std::string part = sprite_pixel ? part_text(l, high_) : "";
    // rfind with position 0 tests whether the name starts with "pages/"; a page picture has no
    // part to describe.
    const std::string first_part = a.layer.grid || a.picture.rfind("pages/", 0) == 0 ? "" : part_text(a.layer, high_);
    const std::string out = pages_.way_out(key);
    // The hint to edit the page instead is of no use when one of the two edits was made there
    // already.
    const bool page_involved = a.picture.rfind("pages/", 0) == 0 || picture.rfind("pages/", 0) == 0;
    problems_.add_at(target, p,
                     "one page pixel (" + source_text(l.source) + (l.nibble == 1 ? ", low half" : l.nibble == 2 ? ", high half" : "") +
                         ") is given two values: " + std::to_string(a.value) + " for " + where(a.picture, a.x, a.y) +
                         (first_part.empty() ? "" : " (" + first_part + ")") + " and " + std::to_string(value) + " for " +
                         where(picture, x, y) + (part.empty() ? "" : " (" + part + ")") + "; give both the same value" +
                         (page_involved || out.empty() ? "" : ", or " + out));
  }

  bool nearest_;
  std::vector<std::string>& notes_;
  std::vector<Solution::Nearest>& tally_;
  const std::set<std::int64_t>& high_;  // cell blocks holding a byte above 127
  Problems& problems_;
  PageFinder& pages_;
  // Written only through assign() and colour_word(), neither of which replaces a value once it is
  // in.
  Assignments assigned_;
};

// Palette edits: the colour word each changed entry was read from, in 5
// bits per channel (rounded with --round-colours). Returns the notes of the
// colours rounded.
std::vector<std::string> solve_colours(const Source& source, const Targets& targets, bool round_colours, Solver& solver,
                                       Problems& problems) {
  const Bytes& f = source.f;
  std::vector<std::string> colour_notes;
  for (const Target& t : targets.pictures) {
    const TracedPicture& r = source.before.pictures[static_cast<std::size_t>(t.picture)];
    for (const auto& [entry, rgb] : t.palette) {
      const std::string what = t.file + " colour " + std::to_string(entry);
      int ch[3] = {static_cast<int>(rgb >> 16), static_cast<int>((rgb >> 8) & 255), static_cast<int>(rgb & 255)};
      bool rounded = false, off_steps = false;
      for (int& c : ch) {
        if (c % 8 != 0 && !round_colours) off_steps = true;
        // A channel on a step is divided straight away, so ch holds 0 to 31 from here on: 248
        // becomes 31.
        if (c % 8 == 0) {
          c /= 8;
          continue;
        }
        if (!round_colours) break;
        // Rounds to the nearest step, halves upwards: 13 becomes 2, shown as 16. For 255 the
        // division gives 32, which does not fit in 5 bits, so it is held at 31.
        c = std::min(31, (c + 4) / 8);
        rounded = true;
      }
      // One channel off the steps drops the whole entry, so ch is never used while only partly
      // converted.
      if (off_steps) {
        problems.add(what + " is " + hex_colour(rgb) +
                     ": colours are stored with 5 bits per channel, so each channel must be a multiple of 8 (0-248); "
                     "use --round-colours to round it");
        continue;
      }
      // Each entry has two sources in a row, the low byte and then the high byte of its word.
      const ByteSource& lo = r.palette_sources[static_cast<std::size_t>(2 * entry)];
      const ByteSource& hi = r.palette_sources[static_cast<std::size_t>(2 * entry + 1)];
      if (lo.kind != ByteSource::Raw || hi.kind != ByteSource::Raw) {
        problems.add(what + ": this colour comes from no colour word of the file (the palette entry is cleared or filled by "
                     "the converter), so it cannot change");
        continue;
      }
      const std::uint16_t old_word = static_cast<std::uint16_t>(f[static_cast<std::size_t>(lo.at)] | (f[static_cast<std::size_t>(hi.at)] << 8));
      // Bit 15 is no part of the colour and is carried over from the old word. Colour 0x081018
      // gives channels 1, 2 and 3, so the word is 0x0C41, or 0x8C41 if bit 15 was set.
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

// Page edits go first, then palette entries, then picture pixels, so a picture that disagrees with
// an edited page is the one marked. Edits that cannot be solved are added to `problems` and the
// work goes on; the result is complete only if none were added.
Solution solve(const Source& source, const Targets& targets, const ImportOptions& options, Problems& problems, PageFinder& pages) {
  const ExportRecord& m = source.manifest;
  const Rendering& before = source.before;
  Solution solution;
  std::vector<std::string>& notes = solution.notes;
  std::set<std::int64_t>& high = solution.high;
  high = blocks_above_127(before);
  // The solver holds references to `high` and the notes, not copies, so blocks added to `high`
  // further down count for the pixels solved after that.
  Solver solver(options.nearest, notes, solution.nearest, high, problems, pages);
  for (std::size_t i = 0; i < m.pages.size(); ++i) {
    for (const auto& [p, v] : targets.page_changes[i]) {
      solver.page_pixel(before.pages[i].sources[p], v, m.pages[i], page_target(i), static_cast<int>(p % 128), static_cast<int>(p / 128));
    }
  }
  const std::vector<std::string> colour_notes = solve_colours(source, targets, options.round_colours, solver, problems);
  notes.insert(notes.end(), colour_notes.begin(), colour_notes.end());
  solution.rounded = colour_notes;
  if (!targets.edited_pages.empty() && !targets.edited.empty()) {
    // With somewhere to put its problems, place() does not throw over a block that does not fit.
    // They are dropped here.
    Problems unplaced;  // told by the place of everything
    // This has to come before the picture pixels are solved: at this point the assignments hold
    // just the page and palette edits.
    solution.pages_only = place(source.f, solver.assignments(), options.layout, nullptr, &unplaced).g;
  }
  if (!targets.edited.empty()) {
    // The edited pictures traced back to their page pixels.
    const Rendering traced = render(source.f, m.kind, [&](int i) { return targets.edited.count(i) > 0; });
    // Targets name pictures by their index in the first rendering, so both renderings must list
    // the same number of them.
    if (!traced.ok || traced.pictures.size() != before.pictures.size()) throw Error("the second rendering differs from the first");
    const std::set<std::int64_t> traced_high = blocks_above_127(traced);
    // The second rendering may show further blocks with bytes above 127, and pixel() must know
    // them before it judges which values a layer can take.
    high.insert(traced_high.begin(), traced_high.end());
    for (const Target& t : targets.pictures) {
      if (!t.edited) continue;
      const TracedPicture& r = traced.pictures[static_cast<std::size_t>(t.picture)];
      for (std::size_t p = 0; p < r.pixels.size(); ++p) {
        // Pixels that still have their rendered index are passed over, so they put no claim on
        // their page pixels.
        if (t.index[p] != r.pixels[p]) solver.pixel(r, t, p);
      }
    }
  }
  solution.assigned = solver.assignments();
  return solution;
}

}  // namespace kit::importer
