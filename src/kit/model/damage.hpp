// Where a data file is damaged, in celkit's words: a conversion fault, the
// file's size and the items of its layout the converter met give the place
// ("the file ends at byte 40000, before the palette at 63800 (512 bytes)"),
// and every item of a cut file is told apart: whole, cut by the end of the
// file, or lying past it (never reached).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kit/model/conversion.hpp"
#include "picture/fault.hpp"

namespace kit {

enum class ItemState {
  Whole,   // every byte of it is in the file
  Cut,     // the end of the file falls inside it
  Beyond,  // it begins at or past the end of the file: never reached
};

ItemState item_state(const LayoutItem& item, std::int64_t file_size);

// "the palette", "page 0": an item's name as a sentence names it.
std::string item_name(const std::string& what);

// A fault of the conversion of a file of `file_size` bytes, whose layout the
// converter met as `items` (in reading order, up to the fault), in celkit's
// words, without the file's name (the caller puts the path in front). An
// end of the file names the item being read when it came; a format error
// the item read last. Other faults keep the converter's words.
std::string fault_words(const cel::Fault& fault, std::int64_t file_size, const std::vector<LayoutItem>& items);

}  // namespace kit
