// The one failure type of the converter: a fault is its kind and its
// subject (the data file's or the picture's name), nothing more. The routine
// that detects a problem throws it; the text shown to the user is made at
// the edge: celdump's exact message by fault_message, celkit's form from it.
#pragma once

#include <exception>
#include <string>

namespace cel {

struct State;

enum class FaultKind {
  EndOfInput,  // the data file ends where its layout needs more bytes
  Format,      // an offset, count or size outside the format
  Open,        // the data file cannot be opened
  Create,      // a picture file cannot be created
  Write,       // a picture file cannot be written in full
  Memory,      // memory cannot be had
};

class Fault : public std::exception {
 public:
  explicit Fault(FaultKind kind, std::string subject = {});
  FaultKind kind() const { return kind_; }
  // The data file's name (EndOfInput, Format, Open), the picture's (Create),
  // or empty (Write, Memory).
  const std::string& subject() const { return subject_; }
  // celdump's message, as fault_message gives it.
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  FaultKind kind_;
  std::string subject_;
  std::string message_;
};

// The exact text celdump prints for a fault, line end included, e.g.
// "file open error![X.CVT]\n" or "insufficient memory.\n".
std::string fault_message(FaultKind kind, const std::string& subject);

[[noreturn]] void fail(FaultKind kind, const std::string& subject = {});

// ---- failures tied to the input ------------------------------------------
[[noreturn]] void fail_eof(const State& st);     // "unexpected end of file![path]\n"
[[noreturn]] void fail_format(const State& st);  // "file format error![path]\n"

}  // namespace cel
