// The failure type of celkit's own work: folders, picture files, PNG
// encoding. Conversion failures keep their cel::Failure text; these carry a
// message in celkit's words (what could not be done, to which file, why).
#pragma once

#include <stdexcept>
#include <string>

namespace kit {

class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace kit
