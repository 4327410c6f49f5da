// One run of celdump: the argument is cut at its first '.', upper-cased and
// looked up in the kind table; the data file of that name is opened in the
// current folder, the page table is set up and the family's converter runs.
// Every failure prints one message on standard output (continuing the
// progress line, which has no line end) and gives exit code 1.
#include "driver/run.hpp"

#include <cstdio>
#include <new>
#include <string>

#include "convert/convert.hpp"
#include "format/kinds.hpp"
#include "picture/error.hpp"

namespace cel {

void dispatch(State& st, std::int16_t kind) {
  switch (family_of(kind)) {
    case Family::Portraits: convert_portraits(st, kind); break;
    case Family::Morning: convert_morning(st, kind); break;
    case Family::Option: convert_option(st, kind); break;
    case Family::CommandMenu: convert_command_menu(st, kind); break;
    case Family::Finale: convert_finale(st, kind); break;
    case Family::Background: convert_background(st, kind); break;
    case Family::Ending: convert_ending(st, kind); break;
  }
}

namespace {

void say(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// The argument cut at its first '.', with 'a'..'z' upper-cased and every
// other byte kept. Held whole, however long.
std::string kind_name_of(const char* arg) {
  std::string name;
  for (const char* p = arg; *p != '\0' && *p != '.'; ++p) {
    char c = *p;
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    name.push_back(c);
  }
  return name;
}

}  // namespace

int celdump_main(State& st, int argc, char** argv) {
  if (argc < 2) {
    say("celdump file[.CVT]\n");
    return 1;
  }
  const std::string name = kind_name_of(argv[1]);
  const int kind = find_kind(name.c_str());
  if (kind < 0) {
    say("file cannot convert![" + name + "]\n");
    return 1;
  }
  st.in_path = name + ".CVT";
  try {
    if (!st.input.open(st.in_path)) fail("file open error![%s]\n", st.in_path);
    say(st.in_path + ":");
    if (!st.allocate_pages()) fail("insufficient memory.\n");
    dispatch(st, static_cast<std::int16_t>(kind));
    st.input.close();
    st.release_pages();
  } catch (const Failure& f) {
    st.canvas.close_quietly();
    say(f.what());
    return 1;
  } catch (const std::bad_alloc&) {
    st.canvas.close_quietly();
    say("insufficient memory.\n");
    return 1;
  }
  say("\n");
  return 0;
}

}  // namespace cel
