// The page table: 19 texture pages of 16384 bytes and the 26624-byte output
// buffer of the cell decoder, each its own block.
#include "picture/state.hpp"

#include <new>

namespace cel {

bool State::allocate_pages() {
  // The decoder's buffer first, then the pages in index order; every
  // allocation is attempted before any is checked.
  storage_[kUnpackEntry].reset(new (std::nothrow) std::uint8_t[kUnpackBytes]());
  for (int i = 0; i < kTexturePages; ++i) {
    storage_[static_cast<std::size_t>(i)].reset(new (std::nothrow) std::uint8_t[kPageBytes]());
  }
  bool complete = true;
  for (int i = 0; i < kPageTableEntries; ++i) {
    page[static_cast<std::size_t>(i)] = storage_[static_cast<std::size_t>(i)].get();
    if (page[static_cast<std::size_t>(i)] == nullptr) complete = false;
  }
  return complete;
}

void State::release_pages() {
  for (int i = 0; i < kPageTableEntries; ++i) {
    storage_[static_cast<std::size_t>(i)].reset();
    page[static_cast<std::size_t>(i)] = nullptr;
  }
}

}  // namespace cel
