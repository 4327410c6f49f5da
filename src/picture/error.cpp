// The failure messages: a text with the file name put in place of its "%s".
#include "picture/error.hpp"

#include <cstring>

#include "picture/state.hpp"

namespace cel {

void fail(const char* format_with_percent_s, const std::string& name) {
  std::string text;
  const char* p = std::strstr(format_with_percent_s, "%s");
  if (p == nullptr) throw Failure(format_with_percent_s);
  text.append(format_with_percent_s, static_cast<std::size_t>(p - format_with_percent_s));
  text.append(name);
  text.append(p + 2);
  throw Failure(text);
}

void fail(const char* message) { throw Failure(message); }

void fail_eof(const State& st) { fail("unexpected end of file![%s]\n", st.in_path); }
void fail_format(const State& st) { fail("file format error![%s]\n", st.in_path); }

}  // namespace cel
