// Faults and the one place their messages are made.
#include "picture/fault.hpp"

#include "picture/state.hpp"

namespace cel {

// Members are initialised in the order the class declares them, so message_ is built from the
// member subject_ after the move has filled it; the parameter is moved from by then. Declaring
// message_ ahead of the other two would make it read members not yet constructed.
Fault::Fault(FaultKind kind, std::string subject)
    : kind_(kind), subject_(std::move(subject)), message_(fault_message(kind_, subject_)) {}

std::string fault_message(FaultKind kind, const std::string& subject) {
  switch (kind) {
    case FaultKind::EndOfInput: return "unexpected end of file![" + subject + "]\n";
    case FaultKind::Format: return "file format error![" + subject + "]\n";
    case FaultKind::Open: return "file open error![" + subject + "]\n";
    case FaultKind::Create: return "file create error![" + subject + "]\n";
    // Write and Memory ignore the subject.
    case FaultKind::Write: return "file write error!\n";
    case FaultKind::Memory: return "insufficient memory.\n";
  }
  return "";
}

void fail(FaultKind kind, const std::string& subject) { throw Fault(kind, subject); }

void fail_eof(const State& st) { fail(FaultKind::EndOfInput, st.in_path); }
void fail_format(const State& st) { fail(FaultKind::Format, st.in_path); }

}  // namespace cel
