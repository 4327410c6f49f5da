// The words of a refusal: the problems collected, the part a page pixel is
// laid by, and the page picture where it can be edited instead.
#include <algorithm>

#include "kit/import/steps.hpp"
#include "kit/model/page_colours.hpp"

namespace kit::importer {

// Only the first kShown texts are kept, but count_ goes on counting past them.
void Problems::add(std::string text) {
  if (kept_.size() < kShown) kept_.push_back(std::move(text));
  ++count_;
}

// The mark takes count_ before add() raises it, so it holds the index of this problem. A pixel is
// marked for its first problem only, though each text is counted.
void Problems::add_at(int target, std::size_t p, std::string text) {
  if (pixels_.insert({target, p}).second) marks_.push_back({count_, {target, p}});
  add(std::move(text));
}

// Takes back the problems from index n on. Marks were pushed in rising index, so popping from the
// back is enough: with marks at 2, 3 and 5 and n = 3, only the one at 2 stays. Pixels taken out
// can be marked anew.
void Problems::keep_first(std::size_t n) {
  if (n >= count_) return;
  count_ = n;
  if (kept_.size() > n) kept_.resize(n);
  while (!marks_.empty() && marks_.back().first >= n) {
    pixels_.erase(marks_.back().second);
    marks_.pop_back();
  }
}

void Problems::refuse_if_any() const {
  if (count_ > 0) throw Refused();
}

std::string part_text(const Layer& l, const std::set<std::int64_t>& high) {
  if (l.grid) return "";
  std::vector<int> can;
  for (int drawn = 0; drawn < 256; ++drawn) {
    // Undoes the shift, modulo 256. A 4-bit part with shift 32 gives "33-47": index 32 would need
    // value 0, which is transparent. An 8-bit part of a cell block not in `high` gives "33-159".
    const int v = (drawn - l.shift) & 255;
    const bool holds = v != 0 && (l.nibble != 0 ? v <= 15
                                                : l.source.kind != ByteSource::Cells || v <= 127 || high.count(l.source.at) > 0);
    if (holds) can.push_back(drawn);
  }
  std::string text = "part " + std::to_string(l.part) + (l.nibble == 0 ? " (8-bit)" : "") + ", sub-palette " +
                     std::to_string(l.shift / 16) + ": indices " + ranges_text(can);
  if (l.flips == 1) text += ", mirrored left-right";
  if (l.flips == 2) text += ", mirrored top-bottom";
  if (l.flips == 3) text += ", mirrored both ways";
  return text;
}

// Wants ascending values without duplicates: 1, 2, 3, 7 gives "1-3, 7", but a repeated value would
// start a new range.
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

std::string PageFinder::spot(const PagePixel& px) {
  // The index is built on the first call only, since it walks every page and may need a rendering
  // of its own when the export had no pages.
  if (!indexed_) {
    indexed_ = true;
    const bool exported = !source_.manifest.pages.empty();
    Rendering rendered;
    if (!exported) rendered = render(source_.f, source_.manifest.kind, {}, true);
    const std::vector<PageSnapshot>& pages = exported ? source_.before.pages : rendered.pages;
    for (std::size_t i = 0; i < pages.size(); ++i) {
      const std::string file = exported && i < source_.manifest.pages.size() ? source_.manifest.pages[i] : page_file_name(i);
      for (std::size_t p = 0; p < pages[i].sources.size(); ++p) {
        const Layer& l = pages[i].sources[p];
        if (l.source.kind == ByteSource::None) continue;
        // emplace keeps the first place found for a page pixel that turns up more than once.
        spots_.emplace(PagePixel{l.source, l.nibble}, where(file, static_cast<int>(p % 128), static_cast<int>(p / 128)));
      }
    }
  }
  const auto it = spots_.find(px);
  return it == spots_.end() ? std::string() : it->second;
}

std::string PageFinder::way_out(const PagePixel& px) {
  const std::string at = spot(px);
  if (at.empty()) return "";
  return (source_.manifest.pages.empty() ? "export with --pages and edit " : "edit ") + at + " instead";
}

}  // namespace kit::importer
