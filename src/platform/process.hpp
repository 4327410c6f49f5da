// What both programs need from the operating system besides files: the
// set-up at start, the console, interruption and a few limits. As with
// files.hpp, one implementation per system (posix/, windows/).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform {

// What both programs do first, before any file is opened. On POSIX systems:
// descriptors 0, 1 and 2 that are closed are opened on /dev/null, so that no
// file the program opens can take one of them (a message written to a
// standard stream would land in it), and SIGXFSZ is ignored, so that a write
// beyond the file size limit fails and is reported as a write error instead
// of ending the process without a word. On Windows: a standard stream the
// process was started without is opened on NUL in the same way, the
// standard streams are binary (a picture name is never followed by a
// carriage return the Linux build does not write) and the console shows
// UTF-8.
void prepare_process() noexcept;

// The program's arguments in UTF-8, as main passes them on. On POSIX
// systems argv as it came; on Windows the command line as the system holds
// it (UTF-16) split as the C runtime splits it and converted, since argv has
// the arguments in the ANSI code page, which is UTF-8 only where the
// programs' manifest is honoured (Windows 10 1903 and later; not Wine 8):
// elsewhere a name outside it would arrive as '?'.
class Arguments {
 public:
  Arguments(int argc, char** argv);
  int count() const { return static_cast<int>(pointers_.size()) - 1; }
  char** values() { return pointers_.data(); }

 private:
  std::vector<std::string> held_;
  std::vector<char*> pointers_;  // argv, ending with a null pointer
};

// The standard error stream is a terminal (a console on Windows).
bool error_stream_is_terminal();
// That terminal takes escape codes: TERM set and not "dumb" on POSIX
// systems; a console that accepts virtual terminal sequences on Windows.
bool terminal_takes_escapes();
// The width of the terminal on standard error in columns; 0 when unknown.
int terminal_columns();

// Interruption: SIGINT, SIGTERM and SIGHUP on POSIX systems; Ctrl-C,
// Ctrl-Break and the console window's closing (or the session's end) on
// Windows. While a watcher exists, each calls `on_interrupt` in a thread of
// its own with the exit code the process is to end with (128 + the signal:
// 130 for SIGINT, Ctrl-C and Ctrl-Break, 143 for SIGTERM, 129 for SIGHUP and
// a closed console). `on_interrupt` ends the process (end_process) and never
// returns.
class InterruptWatcher {
 public:
  // To be made before any other thread. When the watcher cannot be set up,
  // interruption keeps the system's default action.
  explicit InterruptWatcher(std::function<void(int exit_code)> on_interrupt);
  ~InterruptWatcher();
  InterruptWatcher(const InterruptWatcher&) = delete;
  InterruptWatcher& operator=(const InterruptWatcher&) = delete;

  struct State;

 private:
  State* state_ = nullptr;
};

// Ends the process at once with `code`: no destructors, no stream flushing.
[[noreturn]] void end_process(int code) noexcept;

// 64 bits from the system's random source (or, failing that, from the
// process id and clock): a seed, not a key.
std::uint64_t random_seed() noexcept;

// The most files this process may hold open at once; 0 when unlimited or
// unknown.
std::uint64_t open_file_limit() noexcept;

}  // namespace platform
