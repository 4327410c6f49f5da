// The page table: 19 texture pages of 16384 bytes and the 26624-byte output
// buffer of the cell decoder, distinct parts of one block.
//
// The block comes zeroed from calloc, which for a block of this size maps
// fresh pages of zeros rather than writing zeros (glibc does), so that a
// page costs its page fault only when something is put into it. Clearing
// all 330 KiB up front took longer than the rest of a one-picture
// conversion.
#include "picture/state.hpp"

namespace cel {

bool State::allocate_pages() {
  constexpr std::size_t kBytes = kUnpackBytes + kTexturePages * kPageBytes;
  storage_.reset(static_cast<std::uint8_t*>(std::calloc(kBytes, 1)));
  std::uint8_t* const block = storage_.get();
  // unpack_buf first, then the pages in index order.
  for (int i = 0; i < kPageTableEntries; ++i) {
    const std::size_t at = i == kUnpackEntry ? 0 : kUnpackBytes + static_cast<std::size_t>(i) * kPageBytes;
    page[static_cast<std::size_t>(i)] = block == nullptr ? nullptr : block + at;
  }
  return block != nullptr;
}

void State::release_pages() {
  storage_.reset();
  page.fill(nullptr);
}

}  // namespace cel
