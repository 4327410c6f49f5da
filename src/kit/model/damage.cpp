/*
 * Places a conversion fault by setting the layout items the converter met against the file's size.
 * item_state classes one item by its start and end, and fault_words picks the item to name: for an
 * end of input the last one the file does not hold whole, for a format fault the last one read.
 */
#include "kit/model/damage.hpp"

#include "kit/io/error.hpp"

namespace kit {

namespace {

std::string placed(const LayoutItem& item) {
  return item_name(item.what) + " at " + std::to_string(item.offset) + " (" + std::to_string(item.size) +
         (item.size == 1 ? " byte)" : " bytes)");
}

}  // namespace

// The start is tested first, so an empty item lying right at the end is Beyond. In a file of 64000
// bytes, an item of 512 bytes at 63800 would end at 64312 and is Cut.
ItemState item_state(const LayoutItem& item, std::int64_t file_size) {
  if (item.offset >= file_size) return ItemState::Beyond;
  return item.offset + item.size > file_size ? ItemState::Cut : ItemState::Whole;
}

std::string item_name(const std::string& what) {
  return what.rfind("page ", 0) == 0 ? what : "the " + what;
}

std::string fault_words(const cel::Fault& fault, std::int64_t file_size, const std::vector<LayoutItem>& items) {
  const std::string size = std::to_string(file_size);
  switch (fault.kind()) {
    case cel::FaultKind::EndOfInput: {
      // The item being read is the last one met that the file does not hold whole.
      for (auto it = items.rbegin(); it != items.rend(); ++it) {
        const ItemState state = item_state(*it, file_size);
        if (state == ItemState::Whole) continue;
        return "the file ends at byte " + size + (state == ItemState::Cut ? ", inside " : ", before ") + placed(*it);
      }
      // Reached when no items were met or the file holds all of them whole.
      return "the file ends too early, at byte " + size;
    }
    case cel::FaultKind::Format:
      if (items.empty()) return "the file does not follow its layout: a count, offset or size is out of range";
      return "the file does not follow its layout: a count, offset or size in or after " + placed(items.back()) +
             " is out of range";
    default:
      return fault_text(fault);
  }
}

}  // namespace kit
