// Re-coding an edited cell block in place.
//
// An edited texture page changes some output bytes of the block it came
// from. To keep every later item of the data file where it is, the block is
// re-coded to exactly its old coded length: the groups before the first
// changed output byte stay as they were, and so do the groups after the last
// one, as long as none of their copies reads a changed byte; only the groups
// in between are coded anew, from the new output, with the bytes before them
// as history. A group is a flag byte and its (up to) eight items; the stretch
// coded anew is a run of whole groups, so the kept groups that follow still
// start on their flag byte. Its new coding takes the tightest copies and literals
// and then spends the bytes left over on plainer literals, which any count
// of bytes between the tightest and the plainest coding allows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "encode/cell_encoder.hpp"

namespace cel::encode {

// One item of a coded block as the decoder meets it.
struct ItemSpan {
  uint32_t coded_at = 0;   // block offset of its first coded byte (the length field is bytes 0..3)
  uint32_t coded_len = 0;  // its coded bytes, without the flag byte
  uint32_t out_at = 0;     // first output byte it gives
  uint32_t out_len = 0;
  int64_t reads_from = 0;  // output bytes a copy reads: [reads_from, reads_to); empty for literals
  int64_t reads_to = 0;
  uint32_t group = 0;      // index of its group
};
struct BlockLayout {
  std::vector<ItemSpan> items;
  std::vector<uint32_t> group_at;  // block offset of each group's flag byte
  uint32_t coded_length = 0;       // L of the length field
  uint32_t end = 0;                // block offset just past the last coded byte read
  Bytes output;                    // what the block decodes to
};
// Walks a block (length field first). A block cut short by the end of
// `block` is refused (std::invalid_argument): the importer only re-codes
// blocks that lie whole in their file.
BlockLayout parse_block(std::span<const uint8_t> block);

struct Splice {
  Bytes block;              // the new block, the same size as the old
  uint32_t first = 0;       // block offsets of the bytes coded anew: [first, last)
  uint32_t last = 0;
};

// The block re-coded so that it decodes to `output` (as long as the old
// output), with the same length field and the same coded length; nullopt
// when no stretch of groups can hold its new coding, and then `needed`
// holds how many bytes more the whole block's tightest coding takes.
std::optional<Splice> splice_block(std::span<const uint8_t> block, std::span<const uint8_t> output,
                                   std::size_t& needed);

}  // namespace cel::encode
