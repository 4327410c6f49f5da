// Faults: every kind's exact message, made in one place, and what the
// thrown value carries.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "picture/fault.hpp"
#include "picture/state.hpp"

namespace {

// Each row is checked along two routes, the free function and a constructed Fault, so the two
// cannot drift apart in wording.
TEST(Fault, EachKindHasItsMessage) {
  struct Case {
    cel::FaultKind kind;
    const char* subject;
    const char* message;
  } cases[] = {
      {cel::FaultKind::EndOfInput, "D_PLBARO.CVT", "unexpected end of file![D_PLBARO.CVT]\n"},
      {cel::FaultKind::Format, "Z_BACK01.CVT", "file format error![Z_BACK01.CVT]\n"},
      {cel::FaultKind::Open, "D_OPTION.CVT", "file open error![D_OPTION.CVT]\n"},
      {cel::FaultKind::Create, "plbar000.bmp", "file create error![plbar000.bmp]\n"},
      {cel::FaultKind::Write, "", "file write error!\n"},
      {cel::FaultKind::Memory, "", "insufficient memory.\n"},
      // A subject is put in whole, whatever it holds.
      {cel::FaultKind::Format, "%s[]\xff", "file format error![%s[]\xff]\n"},
  };
  for (const Case& c : cases) {
    // The rows share the same expectations, so the trace tells which one failed.
    SCOPED_TRACE(c.message);
    EXPECT_EQ(cel::fault_message(c.kind, c.subject), c.message);
    const cel::Fault f(c.kind, c.subject);
    EXPECT_EQ(f.kind(), c.kind);
    EXPECT_EQ(f.subject(), c.subject);
    // Compares characters; EXPECT_EQ on two C strings would compare their addresses.
    EXPECT_STREQ(f.what(), c.message);
  }
}

TEST(Fault, InputFaultsNameTheDataFile) {
  cel::State st;
  st.in_path = "D_ENDJOB.CVT";
  // Runs one fail function and turns its throw into a value to inspect. An exception of another
  // type passes through and fails the test.
  auto thrown = [](void (*fail)(const cel::State&), const cel::State& s) -> std::optional<cel::Fault> {
    try {
      fail(s);
    } catch (const cel::Fault& f) {
      // The copy outlives the handler, at whose end the caught object may be destroyed.
      return f;
    }
    return std::nullopt;
  };
  const std::optional<cel::Fault> eof = thrown(cel::fail_eof, st);
  // Stops the test here if nothing was thrown, since dereferencing an empty optional below is
  // undefined.
  ASSERT_TRUE(eof);
  EXPECT_EQ(eof->kind(), cel::FaultKind::EndOfInput);
  EXPECT_EQ(eof->subject(), "D_ENDJOB.CVT");
  const std::optional<cel::Fault> format = thrown(cel::fail_format, st);
  ASSERT_TRUE(format);
  EXPECT_EQ(format->kind(), cel::FaultKind::Format);
  EXPECT_EQ(format->subject(), "D_ENDJOB.CVT");
}

}  // namespace
