/*
 * Builds a fault's message from its kind and subject, dropping one final newline.
 */
#include "kit/io/error.hpp"

namespace kit {

std::string fault_text(const cel::Fault& fault) {
  std::string text = cel::fault_message(fault.kind(), fault.subject());
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

}  // namespace kit
