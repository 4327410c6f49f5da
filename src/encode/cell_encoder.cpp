// Cell block encoder and the plain decoder that checks it.
//
// The greedy compressor sees the ring as a plain sliding window: put 1024
// zero bytes in front of the data and a ring copy is an ordinary back
// reference of distance 1..1024 into that stream (overlap allowed), whose ring
// position is (990 + t - distance) mod 1024 for output position t. A near copy
// is a back reference of distance 1..15 into the same stream, since positions
// before the block read as 0 there too.
#include "encode/cell_encoder.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>

namespace cel::encode {

void CellEncoder::begin_item(bool is_code) {
  if (items_in_group_ == 8) {
    flag_at_ = coded_.size();
    coded_.push_back(0);
    items_in_group_ = 0;
  }
  if (is_code) coded_[flag_at_] = static_cast<uint8_t>(coded_[flag_at_] | (1u << items_in_group_));
  ++items_in_group_;
}

void CellEncoder::emit(uint8_t value) {
  ring_[ring_pos_] = value;
  ring_pos_ = static_cast<uint16_t>((ring_pos_ + 1) % kRingSize);
  out_.push_back(value);
}

void CellEncoder::literal(uint8_t value) {
  begin_item(false);
  coded_.push_back(value);
  emit(value);
}

void CellEncoder::ring_copy(uint16_t ring_pos, int len) {
  if (ring_pos >= kRingSize) throw std::invalid_argument("ring copy: position " + std::to_string(ring_pos) + " past the ring");
  if (len < 3 || len > 34) throw std::invalid_argument("ring copy: length " + std::to_string(len) + " not in 3..34");
  begin_item(true);
  coded_.push_back(static_cast<uint8_t>(((len - 3) << 2) | (ring_pos >> 8)));
  coded_.push_back(static_cast<uint8_t>(ring_pos & 0xFF));
  unsigned p = ring_pos;
  for (int i = 0; i < len; ++i) {
    emit(ring_[p]);  // read before the store, so an overlapping copy repeats fresh bytes
    p = (p + 1) % kRingSize;
  }
}

void CellEncoder::near_copy(int distance, int len) {
  if (distance < 0 || distance > 15) throw std::invalid_argument("near copy: distance " + std::to_string(distance) + " not in 0..15");
  if (len < 2 || len > 5) throw std::invalid_argument("near copy: length " + std::to_string(len) + " not in 2..5");
  begin_item(true);
  coded_.push_back(static_cast<uint8_t>(0x80 | ((len - 2) << 4) | distance));
  for (int i = 0; i < len; ++i) {
    const std::size_t at = out_.size();
    emit(distance == 0 || at < static_cast<std::size_t>(distance) ? 0 : out_[at - distance]);
  }
}

void CellEncoder::literal_run(std::span<const uint8_t> bytes) {
  if (bytes.size() < 8 || bytes.size() > 71)
    throw std::invalid_argument("literal run: length " + std::to_string(bytes.size()) + " not in 8..71");
  begin_item(true);
  coded_.push_back(static_cast<uint8_t>(0xC0 | (bytes.size() - 8)));
  for (uint8_t b : bytes) {
    coded_.push_back(b);
    emit(b);
  }
}

Bytes CellEncoder::finish() const {
  const uint32_t length = length_.value_or(static_cast<uint32_t>(coded_.size()));
  if (!length_ && coded_.size() > 0xFFFFFF) throw std::length_error("cell block: coded data longer than 24 bits can count");
  Bytes block;
  block.reserve(4 + coded_.size());
  block.push_back(static_cast<uint8_t>(length & 0xFF));
  block.push_back(static_cast<uint8_t>((length >> 8) & 0xFF));
  block.push_back(static_cast<uint8_t>((length >> 16) & 0xFF));
  block.push_back(top_byte_);
  block.insert(block.end(), coded_.begin(), coded_.end());
  return block;
}

namespace {

constexpr std::size_t kLead = CellEncoder::kRingSize;  // zero bytes in front of the data
constexpr int kHashBits = 15;
constexpr int kChainLimit = 256;

uint32_t hash3(const Bytes& v, std::size_t k) {
  const uint32_t key = v[k] | (uint32_t{v[k + 1]} << 8) | (uint32_t{v[k + 2]} << 16);
  return (key * 2654435761u) >> (32 - kHashBits);
}

// Hash chains over the data with its zero lead, for the longest ring copy:
// positions are added in order up to the one being coded, and a search
// looks back no further than the ring holds.
struct RingMatches {
  const Bytes& v;
  std::vector<int32_t> head = std::vector<int32_t>(std::size_t{1} << kHashBits, -1);
  std::vector<int32_t> prev;
  std::size_t inserted;

  RingMatches(const Bytes& data, std::size_t first) : v(data), prev(data.size(), -1), inserted(first) {}

  void add_up_to(std::size_t here) {
    for (; inserted < here; ++inserted) {
      if (inserted + 2 >= v.size()) continue;
      const uint32_t h = hash3(v, inserted);
      prev[inserted] = head[h];
      head[h] = static_cast<int32_t>(inserted);
    }
  }

  // The longest earlier match at `here` of at most `most` bytes (at least 3
  // bytes must be left there to hash): its length and where it starts.
  std::pair<std::size_t, std::size_t> longest(std::size_t here, std::size_t most) const {
    std::size_t best = 0, best_from = 0;
    int steps = 0;
    for (int32_t k = head[hash3(v, here)]; k >= 0 && here - k <= kLead && steps < kChainLimit; k = prev[k], ++steps) {
      std::size_t len = 0;
      while (len < most && v[k + len] == v[here + len]) ++len;
      if (len > best) {
        best = len;
        best_from = static_cast<std::size_t>(k);
        if (len == most) break;
      }
    }
    return {best, best_from};
  }
};

CodedItem literal_item(uint8_t b) { return CodedItem{CodedItem::Literal, {b}, 1}; }

// Literals waiting for a code to end them: a stretch of 10 or more is cheaper
// as a run (one code byte) than as single literals (one flag bit each).
void flush_literals(std::vector<CodedItem>& items, Bytes& pending) {
  if (pending.size() >= 10) {
    CodedItem run{CodedItem::LiteralRun, {static_cast<uint8_t>(0xC0 | (pending.size() - 8))}, static_cast<uint32_t>(pending.size())};
    run.coded.insert(run.coded.end(), pending.begin(), pending.end());
    items.push_back(std::move(run));
  } else {
    for (uint8_t b : pending) items.push_back(literal_item(b));
  }
  pending.clear();
}

}  // namespace

std::vector<CodedItem> greedy_items(std::span<const uint8_t> stream, std::size_t from, std::size_t to) {
  const std::size_t n = std::min(to, stream.size());
  Bytes v(kLead + n, 0);
  std::copy(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(n), v.begin() + kLead);

  // History further back than the ring reaches (v index below `from`) is
  // never looked at.
  RingMatches matches(v, std::min(from, n));

  std::vector<CodedItem> items;
  Bytes pending;
  std::size_t t = from;
  while (t < n) {
    const std::size_t here = kLead + t;
    matches.add_up_to(here);
    const std::size_t left = n - t;

    int near_len = 0, near_dist = 0;
    const int near_max = static_cast<int>(std::min<std::size_t>(5, left));
    for (int d = 1; d <= 15; ++d) {
      int len = 0;
      while (len < near_max && v[here - d + len] == v[here + len]) ++len;
      if (len > near_len) {
        near_len = len;
        near_dist = d;
      }
    }

    int ring_len = 0;
    std::size_t ring_from = 0;
    const int ring_max = static_cast<int>(std::min<std::size_t>(34, left));
    if (ring_max >= 3) {
      const auto [len, at] = matches.longest(here, static_cast<std::size_t>(ring_max));
      ring_len = static_cast<int>(len);
      ring_from = at;
    }

    if (ring_len >= 3 && ring_len > near_len) {
      flush_literals(items, pending);
      const std::size_t distance = here - ring_from;
      const auto pos = static_cast<uint16_t>((CellEncoder::kRingStart + kLead + t - distance) % kLead);
      items.push_back(CodedItem{CodedItem::RingCopy,
                                {static_cast<uint8_t>(((ring_len - 3) << 2) | (pos >> 8)), static_cast<uint8_t>(pos & 0xFF)},
                                static_cast<uint32_t>(ring_len)});
      t += static_cast<std::size_t>(ring_len);
    } else if (near_len >= 2) {
      flush_literals(items, pending);
      items.push_back(CodedItem{CodedItem::NearCopy, {static_cast<uint8_t>(0x80 | ((near_len - 2) << 4) | near_dist)},
                                static_cast<uint32_t>(near_len)});
      t += static_cast<std::size_t>(near_len);
    } else {
      pending.push_back(v[here]);
      ++t;
      if (pending.size() == 71) flush_literals(items, pending);
    }
  }
  flush_literals(items, pending);
  return items;
}

std::vector<CodedItem> tight_items(std::span<const uint8_t> stream, std::size_t from, std::size_t to) {
  const std::size_t n = std::min(to, stream.size());
  if (from >= n) return {};
  Bytes v(kLead + n, 0);
  std::copy(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(n), v.begin() + kLead);
  RingMatches matches(v, from);

  // Cost in eighths of a byte: 8 per coded byte and 1 per item (its flag bit).
  const std::size_t span = n - from;
  constexpr uint64_t kNone = ~uint64_t{0};
  std::vector<uint64_t> cost(span + 1, kNone);
  struct Step {
    uint32_t len = 0;
    uint8_t form = 0;
    uint16_t param = 0;  // ring position or near distance
  };
  std::vector<Step> how(span + 1);
  cost[0] = 0;
  auto relax = [&](std::size_t at, std::size_t len, uint64_t c, uint8_t form, uint16_t param) {
    if (cost[at] + c < cost[at + len]) {
      cost[at + len] = cost[at] + c;
      how[at + len] = Step{static_cast<uint32_t>(len), form, param};
    }
  };
  for (std::size_t i = 0; i < span; ++i) {
    const std::size_t t = from + i;
    const std::size_t here = kLead + t;
    matches.add_up_to(here);
    const std::size_t left = n - t;
    relax(i, 1, 9, CodedItem::Literal, 0);
    for (std::size_t len = 8; len <= std::min<std::size_t>(71, left); ++len) relax(i, len, 8 * (1 + len) + 1, CodedItem::LiteralRun, 0);
    for (int d = 1; d <= 15; ++d) {
      std::size_t len = 0;
      while (len < std::min<std::size_t>(5, left) && v[here - d + len] == v[here + len]) ++len;
      for (std::size_t l = 2; l <= len; ++l) relax(i, l, 9, CodedItem::NearCopy, static_cast<uint16_t>(d));
    }
    if (left >= 3) {
      const auto [best, best_from] = matches.longest(here, std::min<std::size_t>(34, left));
      if (best >= 3) {
        const auto pos = static_cast<uint16_t>((CellEncoder::kRingStart + kLead + t - (here - best_from)) % kLead);
        for (std::size_t l = 3; l <= best; ++l) relax(i, l, 17, CodedItem::RingCopy, pos);
      }
    }
  }
  std::vector<CodedItem> items;
  for (std::size_t at = span; at > 0;) {
    const Step st = how[at];
    const std::size_t start = at - st.len;
    CodedItem it;
    it.form = static_cast<CodedItem::Form>(st.form);
    it.out_len = st.len;
    switch (it.form) {
      case CodedItem::Literal: it.coded = {v[kLead + from + start]}; break;
      case CodedItem::LiteralRun:
        it.coded = {static_cast<uint8_t>(0xC0 | (st.len - 8))};
        it.coded.insert(it.coded.end(), v.begin() + static_cast<std::ptrdiff_t>(kLead + from + start),
                        v.begin() + static_cast<std::ptrdiff_t>(kLead + from + at));
        break;
      case CodedItem::NearCopy: it.coded = {static_cast<uint8_t>(0x80 | ((st.len - 2) << 4) | st.param)}; break;
      case CodedItem::RingCopy:
        it.coded = {static_cast<uint8_t>(((st.len - 3) << 2) | (st.param >> 8)), static_cast<uint8_t>(st.param & 0xFF)};
        break;
    }
    items.push_back(std::move(it));
    at = start;
  }
  std::reverse(items.begin(), items.end());
  return items;
}

namespace {

Bytes emit_items(std::span<const uint8_t> data, const std::vector<CodedItem>& items) {
  CellEncoder enc;
  for (const CodedItem& item : items) {
    switch (item.form) {
      case CodedItem::Literal: enc.literal(item.coded[0]); break;
      case CodedItem::RingCopy:
        enc.ring_copy(static_cast<uint16_t>(((item.coded[0] & 3) << 8) | item.coded[1]), static_cast<int>(item.out_len));
        break;
      case CodedItem::NearCopy: enc.near_copy(item.coded[0] & 15, static_cast<int>(item.out_len)); break;
      case CodedItem::LiteralRun: enc.literal_run(std::span<const uint8_t>(item.coded).subspan(1)); break;
    }
  }
  if (!std::equal(enc.output().begin(), enc.output().end(), data.begin(), data.end()))
    throw std::logic_error("encode_cells: coded block does not give back its data");
  return enc.finish();
}

}  // namespace

Bytes encode_cells(std::span<const uint8_t> data) { return emit_items(data, greedy_items(data, 0, data.size())); }

Bytes encode_cells_tight(std::span<const uint8_t> data) { return emit_items(data, tight_items(data, 0, data.size())); }

Bytes encode_cells_plain(std::span<const uint8_t> data) {
  CellEncoder enc;
  std::size_t t = 0;
  while (data.size() - t >= 8) {
    const std::size_t len = std::min<std::size_t>(71, data.size() - t);
    enc.literal_run(data.subspan(t, len));
    t += len;
  }
  for (; t < data.size(); ++t) enc.literal(data[t]);
  return enc.finish();
}

uint32_t coded_length(std::span<const uint8_t> block) {
  if (block.size() < 4) throw std::invalid_argument("cell block shorter than its length field");
  return block[0] | (uint32_t{block[1]} << 8) | (uint32_t{block[2]} << 16);
}

Bytes decode_reference(std::span<const uint8_t> block) {
  std::size_t pos = 0;
  auto next = [&]() -> int { return pos < block.size() ? block[pos++] : (++pos, -1); };

  int32_t length = 0;
  for (int i = 0; i < 3; ++i) {
    const int b = next();
    if (b < 0) return {};  // a length field cut short reads as negative
    length |= b << (8 * i);
  }
  next();  // the ignored fourth byte

  std::array<uint8_t, CellEncoder::kRingSize> ring{};
  unsigned r = CellEncoder::kRingStart;
  Bytes out;
  auto put = [&](uint8_t x) {
    ring[r] = x;
    r = (r + 1) % CellEncoder::kRingSize;
    out.push_back(x);
  };
  auto byte = [&]() { const int b = next(); return static_cast<uint8_t>(b < 0 ? 255 : b); };

  int32_t used = 0;
  while (used < length) {
    const uint8_t flags = byte();
    ++used;
    // The length is tested after each item only, so a group always decodes
    // its first item even when the flag byte used up the count.
    for (int bit = 0; bit < 8; ++bit) {
      const uint8_t c = byte();
      ++used;
      if (!(flags & (1u << bit))) {
        put(c);
      } else if (c < 0x80) {
        const int q = next();
        ++used;
        unsigned p = static_cast<unsigned>(((c & 3) * 256 + q + CellEncoder::kRingSize) % CellEncoder::kRingSize);
        for (int i = 0; i < (c >> 2) + 3; ++i) {
          put(ring[p]);
          p = (p + 1) % CellEncoder::kRingSize;
        }
      } else if (c < 0xC0) {
        const int d = c & 15;
        for (int i = 0; i < ((c >> 4) & 3) + 2; ++i) {
          const std::size_t at = out.size();
          put(d == 0 || at < static_cast<std::size_t>(d) ? 0 : out[at - d]);
        }
      } else {
        for (int i = 0; i < (c & 63) + 8; ++i) {
          put(byte());
          ++used;
        }
      }
      if (used >= length) break;
    }
  }
  return out;
}

}  // namespace cel::encode
