// The failure type of celkit's own work: folders, picture files, PNG
// encoding. These carry a message in celkit's words (what could not be
// done, to which file, why). Conversion faults are shown in celkit's form
// of the converter's message, made by fault_text.
#pragma once

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "picture/fault.hpp"
#include "platform/files.hpp"

namespace kit {

class Error : public std::runtime_error {
 public:
  // error_number: the system's errno behind the failure, 0 when none.
  explicit Error(const std::string& message, int error_number = 0)
      : std::runtime_error(message), error_number_(error_number) {}
  int error_number() const { return error_number_; }

 private:
  int error_number_;
};

// What an error number means, in the system's words, with the limit named
// when one of the process's limits is the cause ("Too many open files (the
// limit of open files per process, 16, is reached)"). In files.cpp.
std::string reason(int error_number);

// The one form of a failed file operation: "cannot write PATH: reason", the
// reason in the system's words.
inline Error io_error(const std::string& what, const std::string& path, int error_number) {
  return Error("cannot " + what + " " + path + ": " + reason(error_number), error_number);
}

// A device with no room left (or a quota used up): later inputs would fail
// the same way.
inline bool is_full_device(int error_number) { return platform::is_full_device(error_number); }

// A conversion fault in the converter's words: celdump's message without its line
// end, e.g. "unexpected end of file![Z_BACK02.CVT]".
std::string fault_text(const cel::Fault& fault);

}  // namespace kit
