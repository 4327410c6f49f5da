// The check: G converted in memory against what the export's pictures and
// pages should show.
#include <algorithm>
#include <map>

#include "kit/import/steps.hpp"

namespace kit::importer {

namespace {

void add_once(std::vector<std::string>& list, const std::string& file) {
  if (std::find(list.begin(), list.end(), file) == list.end()) list.push_back(file);
}

// Colours: the edited entries as edited (to the 5-bit steps). Returns
// whether any other entry changed, which comes from a colour word another
// picture shares.
bool other_colours_changed(const Target& t, const TracedPicture& a, const TracedPicture& b, bool round_colours) {
  bool other_colours = false;
  for (int i = 0; i < 256; ++i) {
    const std::uint32_t now = table_rgb(a.colour_table, i);
    auto e = std::find_if(t.palette.begin(), t.palette.end(), [&](const auto& pe) { return pe.first == i; });
    if (e != t.palette.end()) {
      std::uint32_t want = 0;
      for (int sh = 16; sh >= 0; sh -= 8) {
        const int c = static_cast<int>((e->second >> sh) & 255);
        want |= static_cast<std::uint32_t>((round_colours ? std::min(31, (c + 4) / 8) : c / 8) * 8) << sh;
      }
      if (now != want) {
        throw Refusal(t.file + " colour " + std::to_string(i) + ": the edit cannot be honoured; the new file shows " +
                      hex_colour(now) + " (the colour word is edited differently elsewhere)");
      }
    } else if (now != table_rgb(b.colour_table, i)) {
      other_colours = true;
    }
  }
  return other_colours;
}

// One picture's pixels in G (`a`) against its target: an edited one as
// edited, any other as before or as the edited pages show it (or, with
// --propagate, changed). Adds the picture to `changed` when it changes
// without being edited.
void check_pixels(const CheckBasis& basis, const Target& t, const TracedPicture& a, const TracedPicture& b,
                  std::vector<std::string>& changed) {
  const bool transparent0 = b.sprite && !basis.source.manifest.opaque;
  for (std::size_t p = 0; p < a.pixels.size(); ++p) {
    const int x = static_cast<int>(p % static_cast<std::size_t>(a.width)), y = static_cast<int>(p / static_cast<std::size_t>(a.width));
    const int now = a.pixels[p];
    if (!t.edited) {
      if (now == b.pixels[p]) continue;
      auto bp = basis.by_pages.find(t.picture);
      if (bp != basis.by_pages.end() && bp->second == a.pixels) {
        add_once(changed, t.file);  // as the edited pages show it
        return;
      }
      if (!basis.propagate) {
        throw Refusal(where(t.file, x, y) + " would change from " + std::to_string(b.pixels[p]) + " to " + std::to_string(now) +
                      ": it shows a page pixel edited in another picture; make the same edit here too, or use "
                      "--propagate to let every picture that shows it change");
      }
      add_once(changed, t.file);
      return;
    }
    // An index is honoured by any index of its colour (one the part can draw).
    const std::uint32_t shows = transparent0 && now == 0 ? kTransparent : table_rgb(a.colour_table, now);
    const bool ok = t.index[p] >= 0 ? now == t.index[p] || (t.index[p] != 0 && now != 0 && shows == table_rgb(a.colour_table, t.index[p]))
                                    : shows == t.colour[p];
    if (!ok && std::find_if(basis.notes.begin(), basis.notes.end(),
                            [&](const std::string& n) { return n.rfind(where(t.file, x, y), 0) == 0; }) == basis.notes.end()) {
      throw Refusal(where(t.file, x, y) + ": the edit cannot be honoured; the new file shows index " + std::to_string(now) +
                    " there (a page pixel shown here is shared with another edited pixel, or drawn over)");
    }
  }
}

// The pages: the edited ones as edited, the others as they were or listed
// in `changed` (their bytes are shown by an edited picture or page).
void check_pages(const CheckBasis& basis, const Rendering& after, std::vector<std::string>& changed) {
  const Rendering& before = basis.source.before;
  if (after.pages.size() != before.pages.size()) throw Refusal("the new file would have other pages than the data file");
  for (std::size_t i = 0; i < after.pages.size(); ++i) {
    std::vector<std::uint8_t> want = before.pages[i].values;
    for (const auto& [p, v] : basis.targets.page_changes[i]) want[p] = v;
    if (after.pages[i].values == want) continue;
    if (!basis.targets.page_changes[i].empty()) {
      std::size_t p = 0;
      while (after.pages[i].values[p] == want[p]) ++p;
      const std::string here = where(basis.source.manifest.pages[i], static_cast<int>(p % 128), static_cast<int>(p / 128));
      // The edit that changed it: one of the same file byte, shown in
      // another page (a page read as 8-bit in one place and 4-bit in
      // another, or filled twice from the same bytes).
      const Layer& l = before.pages[i].sources[p];
      if (basis.assigned != nullptr) {
        for (auto it = basis.assigned->lower_bound(PagePixel{l.source, 0});
             it != basis.assigned->end() && it->first.source == l.source; ++it) {
          const Assignment& a = it->second;
          if (a.x < 0 || (a.picture == basis.source.manifest.pages[i] && a.x == static_cast<int>(p % 128) && a.y == static_cast<int>(p / 128)))
            continue;
          throw Refusal(here + " would change from " + std::to_string(before.pages[i].values[p]) + " to " +
                        std::to_string(after.pages[i].values[p]) + ": it is the same file byte as " + where(a.picture, a.x, a.y) +
                        ", edited there; make the same change in both pages, or edit only one of them");
        }
      }
      throw Refusal(here + ": the edit cannot be honoured; the same page pixel is given another value elsewhere");
    }
    changed.push_back(basis.source.manifest.pages[i]);
  }
}

// Outside the ranges listed G is F (when nothing moved).
void check_untouched(const Bytes& f, const Placed& placed) {
  if (!placed.moves.empty()) return;
  std::vector<char> listed(f.size(), 0);
  for (const Range& r : placed.ranges) std::fill(listed.begin() + r.offset, listed.begin() + r.offset + r.size, 1);
  for (std::size_t i = 0; i < f.size(); ++i) {
    if (!listed[i] && f[i] != placed.g[i]) throw Error("byte " + std::to_string(i) + " changed outside the ranges rewritten");
  }
}

// When G would not convert or would make other pictures: the edited colour
// words that do so alone (each is also read as part of the file's layout,
// such as the group that ends a palette), refused by name.
void refuse_layout_colours(const CheckBasis& basis) {
  if (basis.assigned == nullptr) return;
  std::map<std::string, std::vector<std::pair<std::int64_t, std::uint8_t>>> words;  // "file colour N" -> bytes
  for (const auto& [pixel, a] : *basis.assigned) {
    if (pixel.nibble == kColourByte) words[a.picture].push_back({pixel.source.at, a.value});
  }
  const Source& source = basis.source;
  std::vector<std::string> named;
  for (const auto& [what, bytes] : words) {
    Bytes g = source.f;
    for (const auto& [at, v] : bytes) g[static_cast<std::size_t>(at)] = v;
    const Rendering r = render(g, source.manifest.kind, {});
    bool same = r.ok && r.pictures.size() == source.before.pictures.size();
    for (std::size_t i = 0; same && i < r.pictures.size(); ++i) {
      same = r.pictures[i].name == source.before.pictures[i].name && r.pictures[i].width == source.before.pictures[i].width &&
             r.pictures[i].height == source.before.pictures[i].height;
    }
    if (same) continue;
    const std::size_t cut = what.rfind(" colour ");
    named.push_back(cut == std::string::npos ? what + " is part of the file's layout and cannot change"
                                             : what.substr(0, cut) + ": colour " + what.substr(cut + 8) +
                                                   " of this picture is part of the file's layout and cannot change");
  }
  if (named.empty()) return;
  std::string text = named[0];
  for (std::size_t i = 1; i < named.size(); ++i) text += "; " + named[i];
  throw Refusal(text + " (its colour word is also read as the structure of the file; keep that entry's colour and use "
                       "another entry for the new one)");
}

}  // namespace

std::vector<std::string> check(const CheckBasis& basis, const Placed& placed) {
  const Source& source = basis.source;
  const Rendering& before = source.before;
  std::vector<std::string> changed;  // not edited, but changed (shared page pixels)
  if (placed.g == source.f) return changed;
  const Rendering after = render(placed.g, source.manifest.kind, {}, !source.manifest.pages.empty());
  if (!after.ok) {
    refuse_layout_colours(basis);
    throw Refusal("the new file would not convert: " + after.message.substr(0, after.message.find('\n')));
  }
  bool same_pictures = after.pictures.size() == before.pictures.size();
  for (std::size_t i = 0; same_pictures && i < after.pictures.size(); ++i) {
    same_pictures = after.pictures[i].name == before.pictures[i].name && after.pictures[i].width == before.pictures[i].width &&
                    after.pictures[i].height == before.pictures[i].height;
  }
  if (!same_pictures) {
    refuse_layout_colours(basis);
    throw Refusal(placed.moves.empty() ? "the new file would make other pictures than the data file"
                                       : "moving the items after a re-coded block changes the pictures: this family's layout "
                                         "finds them at fixed offsets, so the block must fit where it is");
  }
  for (const Target& t : basis.targets.pictures) {
    const TracedPicture& a = after.pictures[static_cast<std::size_t>(t.picture)];
    const TracedPicture& b = before.pictures[static_cast<std::size_t>(t.picture)];
    if (other_colours_changed(t, a, b, basis.round_colours)) add_once(changed, t.file);
    check_pixels(basis, t, a, b, changed);
  }
  check_pages(basis, after, changed);
  check_untouched(source.f, placed);
  return changed;
}

}  // namespace kit::importer
