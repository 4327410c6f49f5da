// Walking a coded block and re-coding a stretch of its groups to an exact
// byte count (see splice.hpp).
//
// Counting: a stretch that starts on a flag byte and holds I items whose
// coded bytes add up to B costs B + ceil(I / 8) bytes. The tightest coding
// of the new output is padded up to the stretch's old size by steps that
// change bytes and items by known amounts and keep the output (see
// fit_stretch); where kept groups follow, the item count must also fill the
// last group.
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

// Items as coded bytes with their output, for the padding steps below.
struct Piece {
  CodedItem::Form form;
  uint16_t param;   // ring position, or near distance
  uint32_t out_at;  // first output byte, counted in the stretch
  uint32_t len;     // output bytes
};

Bytes coded_of(const Piece& p, std::span<const uint8_t> seg) {
  switch (p.form) {
    case CodedItem::Literal: return {seg[p.out_at]};
    case CodedItem::NearCopy: return {static_cast<uint8_t>(0x80 | ((p.len - 2) << 4) | p.param)};
    case CodedItem::RingCopy:
      return {static_cast<uint8_t>(((p.len - 3) << 2) | (p.param >> 8)), static_cast<uint8_t>(p.param & 0xFF)};
    case CodedItem::LiteralRun: {
      Bytes b{static_cast<uint8_t>(0xC0 | (p.len - 8))};
      b.insert(b.end(), seg.begin() + p.out_at, seg.begin() + p.out_at + p.len);
      return b;
    }
  }
  return {};
}

// Codes output bytes `seg` (output position `seg_at` of the block) as groups
// of exactly `target` bytes, `aligned`: whole groups only (kept groups
// follow). Starts from the tightest items and pads them with steps that keep
// the output: a literal peeled off the end of a copy (+1 byte, +1 item), a
// ring copy split in two (+2 bytes, +1 item), a near copy written as the ring
// copy it equals (+1 byte), a literal split off a run (+1 item). Empty when
// the count cannot come out exact.
Bytes fit_stretch(const std::vector<CodedItem>& items, std::span<const uint8_t> seg, uint32_t seg_at, std::size_t target,
                  bool aligned) {
  std::vector<Piece> pieces;
  std::size_t bytes = 0;
  uint32_t at = 0;
  for (const CodedItem& it : items) {
    Piece p{it.form, 0, at, it.out_len};
    if (it.form == CodedItem::RingCopy) p.param = static_cast<uint16_t>(((it.coded[0] & 3) << 8) | it.coded[1]);
    if (it.form == CodedItem::NearCopy) p.param = it.coded[0] & 15;
    pieces.push_back(p);
    bytes += it.coded.size();
    at += it.out_len;
  }
  const std::size_t count = pieces.size();
  // What the steps can give: peels (P), splits of a ring copy (S), near
  // copies as ring copies (R), singles off runs (Q). An item split or
  // rewritten is not peeled, and the split and rewritten items are the
  // first ones that can be, in order: split_peels[b] and near_peels[c] are
  // the peels that choosing b splits and c rewrites takes away, so each
  // choice is judged in constant time and only one that works is built.
  std::size_t P = 0, S = 0, R = 0, Q = 0;
  std::vector<std::size_t> split_peels{0}, near_peels{0};
  for (const Piece& p : pieces) {
    if (p.form == CodedItem::RingCopy) P += p.len - 3, S += p.len >= 6;
    if (p.form == CodedItem::NearCopy) P += p.len - 2, R += p.len >= 3;
    if (p.form == CodedItem::LiteralRun) Q += p.len - 8;
    if (p.form == CodedItem::RingCopy && p.len >= 6) split_peels.push_back(split_peels.back() + p.len - 3);
    if (p.form == CodedItem::NearCopy && p.len >= 3) near_peels.push_back(near_peels.back() + p.len - 2);
  }
  for (std::size_t flags = (count + 7) / 8; bytes + flags <= target; ++flags) {
    const std::size_t x = target - bytes - flags;  // bytes to add
    // Items to add: exactly to 8 * flags when aligned, else into the last group.
    const std::size_t y_hi = 8 * flags - count;
    const std::size_t y_lo = aligned ? y_hi : (8 * flags - 7 > count ? 8 * flags - 7 - count : 0);
    for (std::size_t b = 0; b <= std::min<std::size_t>(S, x / 2); ++b) {
      if (b > y_hi) break;
      std::size_t a = std::min({P, x - 2 * b, y_hi - b});
      const std::size_t c = x - 2 * b - a;
      const std::size_t d = y_lo > a + b ? y_lo - a - b : 0;
      if (c > R || d > Q) continue;
      if (a + split_peels[b] + near_peels[c] > P) continue;
      // Apply: a peels, b splits, c near copies made ring copies, d singles
      // off runs. Each item takes at most one kind of step; peels go to
      // copies that are not split or rewritten.
      std::vector<Piece> out;
      std::size_t peel = a, split = b, near = c, single = d;
      std::vector<char> reserved(count, 0);
      for (std::size_t i = 0; i < count && (split > 0 || near > 0); ++i) {
        const Piece& p = pieces[i];
        if (split > 0 && p.form == CodedItem::RingCopy && p.len >= 6) reserved[i] = 1, --split;
        else if (near > 0 && p.form == CodedItem::NearCopy && p.len >= 3) reserved[i] = 2, --near;
      }
      for (std::size_t i = 0; i < count; ++i) {
        Piece p = pieces[i];
        if (reserved[i] == 1) {
          const uint32_t first = p.len / 2;
          out.push_back(Piece{CodedItem::RingCopy, p.param, p.out_at, first});
          out.push_back(Piece{CodedItem::RingCopy, static_cast<uint16_t>((p.param + first) % 1024), p.out_at + first, p.len - first});
          continue;
        }
        if (reserved[i] == 2) {
          const auto pos = static_cast<uint16_t>((CellEncoder::kRingStart + seg_at + p.out_at - p.param) % 1024);
          out.push_back(Piece{CodedItem::RingCopy, pos, p.out_at, p.len});
          continue;
        }
        if (p.form == CodedItem::LiteralRun && single > 0) {
          const std::size_t k = std::min<std::size_t>(single, p.len - 8);
          single -= k;
          for (std::size_t j = 0; j < k; ++j) out.push_back(Piece{CodedItem::Literal, 0, p.out_at + static_cast<uint32_t>(j), 1});
          p.out_at += static_cast<uint32_t>(k);
          p.len -= static_cast<uint32_t>(k);
          out.push_back(p);
          continue;
        }
        if (peel > 0 && (p.form == CodedItem::RingCopy || p.form == CodedItem::NearCopy)) {
          const std::size_t k = std::min<std::size_t>(peel, p.len - (p.form == CodedItem::RingCopy ? 3 : 2));
          peel -= k;
          p.len -= static_cast<uint32_t>(k);
          out.push_back(p);
          for (std::size_t j = 0; j < k; ++j) out.push_back(Piece{CodedItem::Literal, 0, p.out_at + p.len + static_cast<uint32_t>(j), 1});
          continue;
        }
        out.push_back(p);
      }
      if (peel || split || near || single) continue;
      Bytes coded;
      coded.reserve(target);
      for (std::size_t i = 0; i < out.size(); i += 8) {
        uint8_t flag = 0;
        for (std::size_t k = 0; k < 8 && i + k < out.size(); ++k) {
          if (out[i + k].form != CodedItem::Literal) flag = static_cast<uint8_t>(flag | (1u << k));
        }
        coded.push_back(flag);
        for (std::size_t k = 0; k < 8 && i + k < out.size(); ++k) {
          const Bytes b2 = coded_of(out[i + k], seg);
          coded.insert(coded.end(), b2.begin(), b2.end());
        }
      }
      if (coded.size() == target && (!aligned || out.size() % 8 == 0)) return coded;
    }
  }
  return {};
}

// An edit that falls only on output bytes the block stores as literals is
// made in place: the same items, with the literal bytes changed, so the
// block keeps its length whatever the edit. It holds when no copy reads a
// changed byte, or when what such a copy then gives is what the new output
// holds there; the decoder's view decides.
std::optional<Splice> patch_literals(std::span<const uint8_t> block, const BlockLayout& lay,
                                     std::span<const uint8_t> output) {
  Splice s{Bytes(block.begin(), block.end()), static_cast<uint32_t>(block.size()), 0};
  for (const ItemSpan& it : lay.items) {
    const bool literal = it.coded_len == 1 && it.out_len == 1;
    const bool run = it.out_len >= 8 && it.coded_len == it.out_len + 1;
    const uint32_t first_byte = it.coded_at + (run ? 1 : 0);
    for (uint32_t k = 0; k < it.out_len; ++k) {
      const uint8_t want = output[it.out_at + k];
      if (want == lay.output[it.out_at + k]) continue;
      if (!literal && !run) return std::nullopt;
      s.block[first_byte + k] = want;
      s.first = std::min(s.first, first_byte + k);
      s.last = std::max(s.last, first_byte + k + 1);
    }
  }
  const BlockLayout check = parse_block(s.block);
  if (check.end != lay.end || !std::equal(check.output.begin(), check.output.end(), output.begin(), output.end()))
    return std::nullopt;
  return s;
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
  if (auto s = patch_literals(block, lay, output)) return s;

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
    const Bytes coded = fit_stretch(items, output.subspan(out_a, out_b - out_a), out_a, seg_last - seg_first, b < groups);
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
