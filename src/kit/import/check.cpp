// The check: G converted in memory against what the export's pictures and
// pages should show.
#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include "kit/import/steps.hpp"
#include "kit/model/page_colours.hpp"

namespace kit::importer {

namespace {

void add_reason(std::vector<Change>& changes, const std::string& file, const std::string& why) {
  auto it = std::find_if(changes.begin(), changes.end(), [&](const Change& c) { return c.file == file; });
  if (it == changes.end()) {
    changes.push_back(Change{file, {why}});
  } else if (std::find(it->why.begin(), it->why.end(), why) == it->why.end()) {
    it->why.push_back(why);
  }
}

// Colours: the edited entries as edited (to the 5-bit steps). Returns
// whether any other entry changed, which comes from a colour word another
// picture shares.
bool other_colours_changed(const Target& t, const TracedPicture& a, const TracedPicture& b, bool round_colours,
                           Problems& problems) {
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
      // An entry refused already (off the 5-bit steps, no colour word) is told once.
      if (now != want && now != table_rgb(b.colour_table, i)) {
        problems.add(t.file + " colour " + std::to_string(i) + ": the edit cannot be honoured; the new file shows " +
                     hex_colour(now) + " (the colour word is edited differently elsewhere)");
      }
    } else if (now != table_rgb(b.colour_table, i)) {
      other_colours = true;
    }
  }
  return other_colours;
}

// A pixel that changes where nothing was edited: in a picture that was not
// edited, or at a pixel an edited picture keeps.
struct Unasked {
  int picture;
  std::size_t p;
  int from, to;
};

// One picture's pixels in G (`a`) against its target: an edited one as
// edited, any other as before or as the edited pages show it (or, with
// --propagate, changed). A pixel that changes unasked is put in `unasked`
// (without --propagate), one whose edit is not honoured is a problem.
void check_pixels(const CheckBasis& basis, const Target& t, const TracedPicture& a, const TracedPicture& b,
                  std::vector<Change>& changes, Problems& problems, std::vector<Unasked>& unasked) {
  const bool transparent0 = b.sprite && !basis.source.manifest.opaque;
  const auto bp = basis.by_pages.find(t.picture);
  for (std::size_t p = 0; p < a.pixels.size(); ++p) {
    const int now = a.pixels[p];
    if (now == b.pixels[p] && (!t.edited || t.index[p] == now)) continue;
    if (problems.at(t.picture, p)) continue;  // told already
    const int x = static_cast<int>(p % static_cast<std::size_t>(a.width)), y = static_cast<int>(p / static_cast<std::size_t>(a.width));
    if (!t.edited) {
      if (bp != basis.by_pages.end() && bp->second[p] == now) {
        add_reason(changes, t.file, "shared page pixel");  // as the edited pages show it
      } else if (basis.propagate) {
        add_reason(changes, t.file, "propagated");
      } else {
        unasked.push_back(Unasked{t.picture, p, b.pixels[p], now});
      }
      continue;
    }
    // An index is honoured by any index of its colour (one the part can draw).
    const std::uint32_t shows = transparent0 && now == 0 ? kTransparent : table_rgb(a.colour_table, now);
    const bool ok = t.index[p] >= 0 ? now == t.index[p] || (t.index[p] != 0 && now != 0 && shows == table_rgb(a.colour_table, t.index[p]))
                                    : shows == t.colour[p];
    if (ok) continue;
    if (std::find_if(basis.notes.begin(), basis.notes.end(),
                     [&](const std::string& n) { return n.rfind(where(t.file, x, y), 0) == 0; }) != basis.notes.end()) {
      continue;  // --nearest took another colour here
    }
    if (t.index[p] == b.pixels[p]) {  // not edited here: it shares a page pixel edited elsewhere
      if (basis.propagate) {
        add_reason(changes, t.file, "propagated");
      } else {
        unasked.push_back(Unasked{t.picture, p, b.pixels[p], now});
      }
      continue;
    }
    problems.add_at(t.picture, p,
                    where(t.file, x, y) + ": the edit cannot be honoured; the new file shows index " + std::to_string(now) +
                        " there (a page pixel shown here is shared with another edited pixel, or drawn over)");
  }
}

// The pixels that change unasked, told at the edit that changes them: the
// edited pixel (its part and the indices it can show), every pixel that
// shares its page pixel and would change, and the ways out.
void explain_unasked(const CheckBasis& basis, const std::vector<Unasked>& unasked, Problems& problems, PageFinder& pages) {
  if (unasked.empty()) return;
  const Source& source = basis.source;
  std::set<int> which;
  std::map<int, std::string> file_of;
  for (const Unasked& u : unasked) which.insert(u.picture);
  for (const Target& t : basis.targets.pictures) file_of[t.picture] = t.file;
  // F traced at those pictures: the page pixel each such pixel shows that
  // an edit gives a new value (the top one, where parts overlap).
  const Rendering traced = render(source.f, source.manifest.kind, [&](int i) { return which.count(i) > 0; });
  if (!traced.ok || traced.pictures.size() != source.before.pictures.size()) throw Error("the second rendering differs from the first");
  std::vector<PagePixel> edits;  // in the order met
  std::map<PagePixel, std::vector<const Unasked*>> sharers;
  for (const Unasked& u : unasked) {
    const TracedPicture& r = traced.pictures[static_cast<std::size_t>(u.picture)];
    const std::string& file = file_of[u.picture];
    const int x = static_cast<int>(u.p % static_cast<std::size_t>(r.width)), y = static_cast<int>(u.p / static_cast<std::size_t>(r.width));
    std::optional<PagePixel> edit;
    if (r.traced && basis.assigned != nullptr) {
      for (std::uint32_t i = r.first[u.p + 1]; i-- > r.first[u.p] && !edit;) {
        const Layer& l = r.layers[i];
        const auto it = basis.assigned->find(PagePixel{l.source, l.nibble});
        if (it != basis.assigned->end() && it->second.x >= 0 && it->second.value != l.value) edit = it->first;
      }
    }
    if (!edit) {
      problems.add_at(u.picture, u.p, where(file, x, y) + " would change from " + std::to_string(u.from) + " to " + std::to_string(u.to) +
                                          ": it shows a page pixel edited elsewhere; make the same edit here too, or use "
                                          "--propagate to let every picture that shows it change");
      continue;
    }
    if (sharers[*edit].empty()) edits.push_back(*edit);
    sharers[*edit].push_back(&u);
  }
  constexpr std::size_t kListed = 5;
  const std::set<std::int64_t> none;
  for (const PagePixel& px : edits) {
    const Assignment& a = basis.assigned->at(px);
    const bool page = a.picture.rfind("pages/", 0) == 0;
    const std::string part = page ? "" : part_text(a.layer, basis.high != nullptr ? *basis.high : none);
    const std::vector<const Unasked*>& list = sharers[px];
    std::string shown;
    for (std::size_t k = 0; k < list.size() && k < kListed; ++k) {
      const Unasked& u = *list[k];
      const int w = traced.pictures[static_cast<std::size_t>(u.picture)].width;
      shown += std::string(k == 0 ? "" : "; ") + where(file_of[u.picture], static_cast<int>(u.p % static_cast<std::size_t>(w)),
                                                        static_cast<int>(u.p / static_cast<std::size_t>(w))) +
               " would change from " + std::to_string(u.from) + " to " + std::to_string(u.to);
    }
    if (list.size() > kListed) shown += "; and " + std::to_string(list.size() - kListed) + " more pixels";
    const std::string out = page ? "" : pages.way_out(px);
    problems.add(where(a.picture, a.x, a.y) + (part.empty() ? "" : " (" + part + ")") + ": the page pixel edited here is also shown where " +
                 (list.size() == 1 ? "it was" : "they were") + " not edited: " + shown + "; make the same edit there too" +
                 (out.empty() ? "" : ", " + out) + ", or use --propagate to let every picture that shows it change");
  }
}

// The pages: the edited ones as edited, the others as they were or listed
// in `changes` (their bytes are shown by an edited picture or page, or
// their colours by an edited colour word).
void check_pages(const CheckBasis& basis, const Rendering& after, std::vector<Change>& changes, Problems& problems) {
  const Rendering& before = basis.source.before;
  if (after.pages.size() != before.pages.size()) throw Refusal("the new file would have other pages than the data file");
  const std::vector<std::string>& files = basis.source.manifest.pages;
  for (std::size_t i = 0; i < after.pages.size(); ++i) {
    if (page_colour_table(after.pages[i]) != page_colour_table(before.pages[i])) add_reason(changes, files[i], "colour word");
    std::vector<std::uint8_t> want = before.pages[i].values;
    for (const auto& [p, v] : basis.targets.page_changes[i]) want[p] = v;
    if (after.pages[i].values == want) continue;
    if (basis.targets.page_changes[i].empty()) {
      add_reason(changes, files[i], "shared page pixel");
      continue;
    }
    for (std::size_t p = 0; p < want.size(); ++p) {
      if (after.pages[i].values[p] == want[p] || problems.at(page_target(i), p)) continue;
      const int x = static_cast<int>(p % 128), y = static_cast<int>(p / 128);
      const std::string here = where(files[i], x, y);
      // The edit that changed it: one of the same file byte, shown in
      // another page (a page read as 8-bit in one place and 4-bit in
      // another, or filled twice from the same bytes) or a picture.
      const Layer& l = before.pages[i].sources[p];
      std::string text = here + ": the edit cannot be honoured; the same page pixel is given another value elsewhere";
      if (basis.assigned != nullptr) {
        for (auto it = basis.assigned->lower_bound(PagePixel{l.source, 0});
             it != basis.assigned->end() && it->first.source == l.source; ++it) {
          const Assignment& a = it->second;
          if (a.x < 0 || (a.picture == files[i] && a.x == x && a.y == y)) continue;
          const bool both_pages = a.picture.rfind("pages/", 0) == 0;
          text = here + " would change from " + std::to_string(before.pages[i].values[p]) + " to " +
                 std::to_string(after.pages[i].values[p]) + ": it is the same file byte as " + where(a.picture, a.x, a.y) +
                 ", edited there" + (both_pages && (it->first.nibble == 0) != (l.nibble == 0) ? " (the byte is read as an 8-bit page pixel in one and as a 4-bit one in the other)" : "") +
                 "; make the same change in both" + (both_pages ? " pages" : "") + ", or edit only one of them";
          break;
        }
      }
      problems.add_at(page_target(i), p, text);
    }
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
// such as the group that ends a palette), each a problem. Returns whether
// there was any.
bool refuse_layout_colours(const CheckBasis& basis, Problems& problems) {
  if (basis.assigned == nullptr) return false;
  std::map<std::string, std::vector<std::pair<std::int64_t, std::uint8_t>>> words;  // "file colour N" -> bytes
  for (const auto& [pixel, a] : *basis.assigned) {
    if (pixel.nibble == kColourByte) words[a.picture].push_back({pixel.source.at, a.value});
  }
  const Source& source = basis.source;
  bool any = false;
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
    problems.add((cut == std::string::npos ? what + " is part of the file's layout and cannot change"
                                           : what.substr(0, cut) + ": colour " + what.substr(cut + 8) +
                                                 " of this picture is part of the file's layout and cannot change") +
                 " (its colour word is also read as the structure of the file; keep that entry's colour and use another "
                 "entry for the new one)");
    any = true;
  }
  return any;
}

}  // namespace

std::vector<Change> check(const CheckBasis& basis, const Placed& placed, Problems& problems, PageFinder& pages) {
  const Source& source = basis.source;
  const Rendering& before = source.before;
  std::vector<Change> changes;
  for (const Target& t : basis.targets.pictures) {
    if (t.edited) add_reason(changes, t.file, "edited");
  }
  for (const std::string& page : basis.targets.edited_pages) add_reason(changes, page, "edited");
  if (placed.g == source.f) return changes;
  const Rendering after = render(placed.g, source.manifest.kind, {}, !source.manifest.pages.empty());
  if (!after.ok) {
    if (refuse_layout_colours(basis, problems)) problems.refuse_if_any();
    throw Refusal("the new file would not convert: " + after.message.substr(0, after.message.find('\n')));
  }
  bool same_pictures = after.pictures.size() == before.pictures.size();
  for (std::size_t i = 0; same_pictures && i < after.pictures.size(); ++i) {
    same_pictures = after.pictures[i].name == before.pictures[i].name && after.pictures[i].width == before.pictures[i].width &&
                    after.pictures[i].height == before.pictures[i].height;
  }
  if (!same_pictures) {
    if (refuse_layout_colours(basis, problems)) problems.refuse_if_any();
    throw Refusal(placed.moves.empty() ? "the new file would make other pictures than the data file"
                                       : "moving the items after a re-coded block changes the pictures: this family's layout "
                                         "finds them at fixed offsets, so the block must fit where it is");
  }
  std::vector<Unasked> unasked;
  for (const Target& t : basis.targets.pictures) {
    const TracedPicture& a = after.pictures[static_cast<std::size_t>(t.picture)];
    const TracedPicture& b = before.pictures[static_cast<std::size_t>(t.picture)];
    if (other_colours_changed(t, a, b, basis.round_colours, problems)) add_reason(changes, t.file, "colour word");
    check_pixels(basis, t, a, b, changes, problems, unasked);
  }
  explain_unasked(basis, unasked, problems, pages);
  check_pages(basis, after, changes, problems);
  check_untouched(source.f, placed);
  // In the manifest's order: the pictures, then the pages.
  std::map<std::string, std::size_t> rank;
  for (const Target& t : basis.targets.pictures) rank.emplace(t.file, rank.size());
  for (const std::string& page : source.manifest.pages) rank.emplace(page, rank.size());
  std::stable_sort(changes.begin(), changes.end(), [&](const Change& x, const Change& y) { return rank[x.file] < rank[y.file]; });
  return changes;
}

}  // namespace kit::importer
