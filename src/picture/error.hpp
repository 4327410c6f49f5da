// The one failure type of the converter. The routine that detects a problem
// throws it with the exact text to show; the driver prints that text to
// standard output and ends with exit code 1.
#pragma once

#include <stdexcept>
#include <string>

namespace cel {

struct State;

class Failure : public std::runtime_error {
 public:
  explicit Failure(const std::string& message) : std::runtime_error(message) {}
};

// Messages with a file name inside the brackets, e.g. "file open error![X.CVT]\n".
[[noreturn]] void fail(const char* format_with_percent_s, const std::string& name);
[[noreturn]] void fail(const char* message);

// ---- failures tied to the input ------------------------------------------
[[noreturn]] void fail_eof(const State& st);     // "unexpected end of file![path]\n"
[[noreturn]] void fail_format(const State& st);  // "file format error![path]\n"

}  // namespace cel
