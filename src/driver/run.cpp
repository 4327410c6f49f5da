// One run of celdump: the argument is cut at its first '.', upper-cased and
// looked up in the kind table; the data file of that name is opened in the
// current folder, the page table is set up and the family's converter runs.
// Every failure prints one message on standard output (continuing the
// progress line, which has no line end) and gives exit code 1.
#include "driver/run.hpp"

#include <cstdio>
#include <string>

#include "convert/convert.hpp"
#include "format/ascii.hpp"
#include "format/kinds.hpp"
#include "format/shown.hpp"

namespace cel {

namespace {

void say(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

int celdump_main(State& st, int argc, char** argv) {
  if (argc < 2) {
    say("celdump file[.CVT]\n");
    return 1;
  }
  const std::string name = kind_name_of(argv[1]);
  const int kind = find_kind(name);
  if (kind < 0) {
    say("file cannot convert![" + shown(name) + "]\n");  // the name as the terminal may show it
    return 1;
  }
  st.in_path = name + ".CVT";
  const std::optional<Fault> fault =
      convert(st, kind, DataFile::at(st.in_path), ConvertHooks{[&st] { say(st.in_path + ":"); }, {}});
  if (fault) {
    say(fault_message(fault->kind(), fault->subject()));
    return 1;
  }
  say("\n");
  return 0;
}

}  // namespace cel
