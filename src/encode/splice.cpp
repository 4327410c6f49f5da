// Walking a coded block and re-coding a stretch of its groups to an exact
// byte count (see splice.hpp).
//
// Counting: a stretch that starts on a flag byte and holds I items whose
// coded bytes add up to B costs B + ceil(I / 8) bytes. Output coded as
// literals alone, s single literals and k literal runs (8..71 bytes each)
// over r bytes, costs r + k item bytes and k + s items; moving a byte from a
// run to a single literal keeps the bytes and adds an item, so every cost
// from the tightest run coding up to all singles can be had, with the item
// count free within a group. The stretch is the greedy items for a prefix of
// its output and such literals for the rest; the longest prefix of the
// tightest coding that lets the count come out exact wins.
#include "encode/splice.hpp"

#include <algorithm>
#include <stdexcept>

namespace cel::encode {

namespace {

constexpr unsigned kRingStart = CellEncoder::kRingStart;

}  // namespace

BlockLayout parse_block(std::span<const uint8_t> block) {
  if (block.size() < 4) throw std::invalid_argument("cell block shorter than its length field");
  BlockLayout lay;
  lay.coded_length = coded_length(block);
  std::size_t pos = 4;
  auto byte = [&]() -> uint8_t {
    if (pos >= block.size()) throw std::invalid_argument("cell block cut short");
    return block[pos++];
  };
  Bytes& out = lay.output;
  const auto length = static_cast<int64_t>(lay.coded_length);
  int64_t n = 0;
  while (n < length) {
    lay.group_at.push_back(static_cast<uint32_t>(pos));
    const uint8_t flags = byte();
    ++n;
    for (int bit = 0; bit < 8; ++bit) {
      ItemSpan it;
      it.group = static_cast<uint32_t>(lay.group_at.size() - 1);
      it.coded_at = static_cast<uint32_t>(pos);
      it.out_at = static_cast<uint32_t>(out.size());
      const int64_t t = static_cast<int64_t>(out.size());
      const uint8_t c = byte();
      ++n;
      if (!(flags & (1u << bit))) {
        out.push_back(c);
      } else if (c < 0x80) {
        const unsigned p = ((c & 3u) << 8) | byte();
        ++n;
        const unsigned len = (c >> 2) + 3u;
        unsigned back = (kRingStart + static_cast<unsigned>(t) - p) & 1023u;
        if (back == 0) back = 1024;
        it.reads_from = t - back;
        it.reads_to = t - back + len;
        for (unsigned i = 0; i < len; ++i) {
          const int64_t at = t + i - back;
          out.push_back(at < 0 ? 0 : out[static_cast<std::size_t>(at)]);
        }
      } else if (c < 0xC0) {
        const unsigned d = c & 15u;
        const unsigned len = ((c >> 4) & 3u) + 2u;
        if (d != 0) {
          it.reads_from = t - d;
          it.reads_to = t - d + len;
        }
        for (unsigned i = 0; i < len; ++i) {
          const int64_t at = t + i - d;
          out.push_back(d == 0 || at < 0 ? 0 : out[static_cast<std::size_t>(at)]);
        }
      } else {
        for (unsigned len = (c & 63u) + 8u; len > 0; --len) {
          out.push_back(byte());
          ++n;
        }
      }
      it.coded_len = static_cast<uint32_t>(pos - it.coded_at);
      it.out_len = static_cast<uint32_t>(out.size() - it.out_at);
      lay.items.push_back(it);
      if (n >= length) break;
    }
  }
  lay.end = static_cast<uint32_t>(pos);
  return lay;
}

namespace {

// Codes output bytes seg[...] as whole groups of exactly `target` bytes:
// the first j greedy items, then plain literals. Empty when no j works.
Bytes fit_stretch(const std::vector<CodedItem>& items, std::span<const uint8_t> seg, std::size_t target, bool aligned) {
  const std::size_t count = items.size();
  // spare_before[j]: items the literal runs among the first j can give up
  // for free, each run keeping at least 8 bytes and the rest becoming single
  // literals (the same bytes: a single literal costs its byte, a run one
  // byte more than its content, and the code byte goes with the run).
  std::vector<std::size_t> bytes_before(count + 1, 0), out_before(count + 1, 0), spare_before(count + 1, 0);
  for (std::size_t i = 0; i < count; ++i) {
    bytes_before[i + 1] = bytes_before[i] + items[i].coded.size();
    out_before[i + 1] = out_before[i] + items[i].out_len;
    spare_before[i + 1] = spare_before[i] + (items[i].form == CodedItem::LiteralRun ? items[i].out_len - 8 : 0);
  }
  for (std::size_t j = count + 1; j-- > 0;) {
    const std::size_t bp = bytes_before[j];
    const std::size_t r = seg.size() - out_before[j];
    if (bp + r > target) continue;
    for (std::size_t k = 0; 8 * k <= r; ++k) {
      if (bp + r + k > target) break;
      const std::size_t flags = target - bp - r - k;
      const std::size_t s_min = k == 0 ? r : (r > 71 * k ? r - 71 * k : 0);
      const std::size_t s_max = k == 0 ? r : r - 8 * k;
      // Items needed for `flags` flag bytes: (8 * flags - 8, 8 * flags], or
      // exactly 8 * flags when kept groups follow.
      if (flags == 0) continue;
      const std::size_t lo = aligned ? 8 * flags : 8 * flags - 7;
      const std::size_t hi = 8 * flags;
      const std::size_t have_lo = j + k + s_min, have_hi = j + k + s_max + spare_before[j];
      if (have_hi < lo || have_lo > hi) continue;
      const std::size_t total = std::max(lo, have_lo);
      const std::size_t s = std::min(s_max, total - j - k);
      std::size_t spare = total - j - k - s;  // singles split off the prefix's runs

      // Build: j greedy items (runs split where spare items are wanted), s
      // single literals, k runs over the rest.
      std::vector<std::pair<bool, Bytes>> coded;  // (is code, bytes)
      coded.reserve(total);
      for (std::size_t i = 0; i < j; ++i) {
        const CodedItem& it = items[i];
        if (it.form == CodedItem::LiteralRun && spare > 0) {
          const std::size_t split = std::min<std::size_t>(spare, it.out_len - 8);
          spare -= split;
          for (std::size_t b = 0; b < split; ++b) coded.emplace_back(false, Bytes{it.coded[1 + b]});
          Bytes run{static_cast<uint8_t>(0xC0 | (it.out_len - split - 8))};
          run.insert(run.end(), it.coded.begin() + 1 + static_cast<std::ptrdiff_t>(split), it.coded.end());
          coded.emplace_back(true, std::move(run));
        } else {
          coded.emplace_back(it.form != CodedItem::Literal, it.coded);
        }
      }
      std::size_t at = out_before[j];
      for (std::size_t i = 0; i < s; ++i) coded.emplace_back(false, Bytes{seg[at++]});
      std::size_t left = r - s;
      for (std::size_t i = 0; i < k; ++i) {
        const std::size_t len = left / (k - i) + (left % (k - i) != 0 ? 1 : 0);
        Bytes run{static_cast<uint8_t>(0xC0 | (len - 8))};
        run.insert(run.end(), seg.begin() + static_cast<std::ptrdiff_t>(at), seg.begin() + static_cast<std::ptrdiff_t>(at + len));
        coded.emplace_back(true, std::move(run));
        at += len;
        left -= len;
      }
      Bytes outb;
      outb.reserve(target);
      for (std::size_t i = 0; i < coded.size(); i += 8) {
        uint8_t flag = 0;
        for (std::size_t b = 0; b < 8 && i + b < coded.size(); ++b) {
          if (coded[i + b].first) flag = static_cast<uint8_t>(flag | (1u << b));
        }
        outb.push_back(flag);
        for (std::size_t b = 0; b < 8 && i + b < coded.size(); ++b) {
          outb.insert(outb.end(), coded[i + b].second.begin(), coded[i + b].second.end());
        }
      }
      if (outb.size() == target) return outb;
    }
  }
  return {};
}

}  // namespace

std::optional<Splice> splice_block(std::span<const uint8_t> block, std::span<const uint8_t> output,
                                   std::size_t& needed) {
  needed = 0;
  const BlockLayout lay = parse_block(block);
  if (output.size() != lay.output.size()) throw std::invalid_argument("splice: the new output has another length");
  const std::size_t size = output.size();
  std::vector<uint32_t> changed_before(size + 1, 0);
  for (std::size_t i = 0; i < size; ++i) changed_before[i + 1] = changed_before[i] + (output[i] != lay.output[i] ? 1 : 0);
  Splice keep{Bytes(block.begin(), block.end()), 0, 0};
  if (changed_before[size] == 0) return keep;

  auto any_changed = [&](int64_t from, int64_t to) {
    from = std::max<int64_t>(from, 0);
    to = std::min<int64_t>(to, static_cast<int64_t>(size));
    return from < to && changed_before[static_cast<std::size_t>(to)] != changed_before[static_cast<std::size_t>(from)];
  };
  const std::size_t groups = lay.group_at.size();
  std::vector<std::size_t> first_item(groups + 1, lay.items.size());
  for (std::size_t i = lay.items.size(); i-- > 0;) first_item[lay.items[i].group] = i;
  // suffix_ok[g]: no item of groups g.. gives or reads a changed byte.
  std::vector<char> suffix_ok(groups + 1, 1);
  for (std::size_t g = groups; g-- > 0;) {
    bool ok = suffix_ok[g + 1] != 0;
    for (std::size_t i = first_item[g]; ok && i < first_item[g + 1]; ++i) {
      const ItemSpan& it = lay.items[i];
      ok = !any_changed(it.out_at, it.out_at + it.out_len) && !any_changed(it.reads_from, it.reads_to);
    }
    suffix_ok[g] = ok;
  }
  std::size_t first_changed = 0;
  while (output[first_changed] == lay.output[first_changed]) ++first_changed;
  std::size_t ga = 0;
  for (const ItemSpan& it : lay.items) {
    if (it.out_at + it.out_len > first_changed) {
      ga = it.group;
      break;
    }
  }
  std::size_t gb_min = ga + 1;
  while (!suffix_ok[gb_min]) ++gb_min;

  auto attempt = [&](std::size_t a, std::size_t b) -> std::optional<Splice> {
    const uint32_t seg_first = lay.group_at[a];
    const uint32_t seg_last = b < groups ? lay.group_at[b] : lay.end;
    const uint32_t out_a = lay.items[first_item[a]].out_at;
    const std::size_t out_b = b < groups ? lay.items[first_item[b]].out_at : size;
    const std::vector<CodedItem> items = tight_items(output, out_a, out_b);
    const Bytes coded = fit_stretch(items, output.subspan(out_a, out_b - out_a), seg_last - seg_first, b < groups);
    if (coded.empty()) return std::nullopt;
    Splice s{Bytes(block.begin(), block.end()), seg_first, seg_last};
    std::copy(coded.begin(), coded.end(), s.block.begin() + seg_first);
    // The decoder's own view decides: same output, and the walk ends where
    // the old one did (the coded length is tested after every item).
    const BlockLayout check = parse_block(s.block);
    if (check.end != lay.end || !std::equal(check.output.begin(), check.output.end(), output.begin(), output.end()))
      return std::nullopt;
    return s;
  };
  // The smallest stretch first, then wider ones towards the block's end,
  // then the whole block.
  for (std::size_t step = 0, b = gb_min;; step = step ? 2 * step : 1) {
    if (auto s = attempt(ga, b)) return s;
    if (b >= groups) break;
    b = std::min(groups, gb_min + step);
  }
  if (ga > 0) {
    if (auto s = attempt(0, groups)) return s;
  }
  const std::vector<CodedItem> all = tight_items(output, 0, size);
  std::size_t tight = (all.size() + 7) / 8;
  for (const CodedItem& it : all) tight += it.coded.size();
  const std::size_t room = lay.end - 4;
  needed = tight > room ? tight - room : 1;
  return std::nullopt;
}

}  // namespace cel::encode
