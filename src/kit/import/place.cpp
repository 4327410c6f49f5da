// The placing: F's bytes patched, its cell blocks re-coded.
#include <algorithm>
#include <span>

#include "encode/cell_encoder.hpp"
#include "encode/splice.hpp"
#include "kit/import/steps.hpp"

namespace kit::importer {

namespace {

// The nibble picks what v replaces: the whole byte, the low half (1) or the high half. With byte
// 0xA5 and v 3, the low half gives 0xA3 and the high half 0x35.
std::uint8_t with_value(std::uint8_t byte, std::uint8_t nibble, std::uint8_t v) {
  if (nibble == 0 || nibble == kColourByte) return v;
  if (nibble == 1) return static_cast<std::uint8_t>((byte & 0xF0) | (v & 15));
  return static_cast<std::uint8_t>((byte & 0x0F) | ((v & 15) << 4));
}

// Rounds up to a multiple of 4: 13 becomes 16, and 16 stays.
std::int64_t round4(std::int64_t v) { return (v + 3) & ~std::int64_t{3}; }

}  // namespace

// Edits go into g, a copy of F, while blocks are parsed from f, which stays unchanged. With
// `unread` given, a block that outgrows its place takes up a run of unread zeros, and an empty
// Placed comes back if it cannot. A null `problems` makes a block that does not fit under Keep
// throw at once; otherwise such blocks are collected.
Placed place(const Bytes& f, const Assignments& assigned, Placement layout, const std::vector<char>* unread, Problems* problems) {
  Placed placed;
  std::vector<Range>& ranges = placed.ranges;
  std::vector<Move>& moves = placed.moves;
  const bool absorb = unread != nullptr;
  Bytes& g = placed.g;
  g = f;
  // Raw bytes first (their offsets are F's; no block has moved yet).
  std::map<std::int64_t, std::uint8_t> raw;
  std::set<std::int64_t> colour_bytes;
  std::map<std::int64_t, std::map<std::uint32_t, std::vector<std::pair<std::uint8_t, std::uint8_t>>>> cells;
  std::map<std::int64_t, std::set<std::string>> edited_in;  // per cell block: the pictures and pages whose edits it holds
  for (const auto& [px, a] : assigned) {
    if (px.source.kind == ByteSource::Raw) {
      const std::int64_t at = px.source.at;
      auto it = raw.find(at);
      // The two halves of one byte can be edited apart, so the second edit starts from the byte
      // already patched; starting from f again would undo the first.
      const std::uint8_t b = it != raw.end() ? it->second : f[static_cast<std::size_t>(at)];
      raw[at] = with_value(b, px.nibble, a.value);
      if (px.nibble == kColourByte) colour_bytes.insert(at);
    } else {
      cells[px.source.at][px.source.index].push_back({px.nibble, a.value});
      edited_in[px.source.at].insert(a.picture);
    }
  }
  // The map runs in ascending offset, so changed bytes side by side with the same label grow one
  // range.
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
    // The edits may add up to the bytes already there; the block then keeps its coding.
    if (out == lay.output) continue;
    std::size_t needed = 0;
    // A successful splice is copied over the block without moving what follows; otherwise `needed`
    // goes into the message below.
    const auto spliced = cel::encode::splice_block(from.subspan(0, lay.end), out, needed);
    if (spliced) {
      std::copy(spliced->block.begin(), spliced->block.end(), g.begin() + at);
      ranges.push_back(Range{at + spliced->first, spliced->last - spliced->first, "cell block at " + std::to_string(at)});
      continue;
    }
    if (layout == Placement::Keep) {
      std::string by;
      for (const std::string& file : edited_in[at]) by += (by.empty() ? "" : ", ") + file;
      std::string text = "the cell block at offset " + std::to_string(at) + " needs " + std::to_string(needed) +
                         " more bytes than it has to hold the edit (of " + by + "); --layout reflow may move what follows it";
      if (problems == nullptr) throw Refusal(text);
      problems->add(std::move(text));
      // The block stays as it is in F, and the result is marked as lacking an edit.
      placed.whole = false;
      continue;
    }
    const Bytes fresh = cel::encode::encode_cells_tight(out);
    // Both ends are rounded, so what follows shifts by a multiple of 4. For at 100, an old length
    // of 30 and a new one of 37, the ends are 132 and 140, `by` is 8 and the span is padded with
    // zeros to 40 bytes.
    const std::int64_t old_end = round4(at + lay.end), new_end = round4(at + static_cast<std::int64_t>(fresh.size()));
    const std::int64_t by = new_end - old_end;
    Bytes span(fresh);
    span.resize(static_cast<std::size_t>(new_end - at), 0);
    std::int64_t until = static_cast<std::int64_t>(f.size());  // F's bytes [old_end, until) move
    if (absorb) {
      // The first run of unread zeros after the block as long as its growth.
      if (by <= 0 || !moves.empty()) return Placed{};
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
      if (until < 0) return Placed{};
      // The zeros lie behind the block, so they go first, while the offsets below are still good.
      // Together with the growth of the block this leaves the file length unchanged.
      g.erase(g.begin() + (until - 0), g.begin() + until + by);  // zeros that the growth takes up
    }
    // Rounding can put old_end past the end of a file that stops within the last 4 bytes, hence
    // the limit.
    g.erase(g.begin() + at, g.begin() + std::min<std::int64_t>(old_end, static_cast<std::int64_t>(g.size())));
    g.insert(g.begin() + at, span.begin(), span.end());
    moves.push_back(Move{at, old_end, by, absorb ? until : -1});
    ranges.push_back(Range{at, until + (absorb ? by : 0) - at,
                           "cell block at " + std::to_string(at) + " made anew; what follows moved" +
                               (absorb ? " up to " + std::to_string(until + by) : std::string())});
  }
  // Cell blocks were added from the last one back, after the raw ranges.
  std::sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) { return a.offset < b.offset; });
  return placed;
}


}  // namespace kit::importer
