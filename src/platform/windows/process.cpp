// The process on Windows.
#include "platform/process.hpp"

#include <windows.h>
#include <bcrypt.h>
#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <cstdio>

#include "platform/windows/system.hpp"

namespace platform {

namespace {

HANDLE error_console() {
  const HANDLE h = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  return h != nullptr && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode) ? h : nullptr;
}

// The console control handler takes no argument: the one watcher of the
// process is found here.
std::atomic<InterruptWatcher::State*> current_watcher{nullptr};

}  // namespace

struct InterruptWatcher::State {
  std::function<void(int)> on_interrupt;

  // Called by the system in a thread of its own.
  static BOOL WINAPI handler(DWORD event) {
    State* self = current_watcher.load();
    if (self == nullptr) return FALSE;
    switch (event) {
      case CTRL_C_EVENT:
      case CTRL_BREAK_EVENT: self->on_interrupt(130); return TRUE;
      case CTRL_CLOSE_EVENT:
      case CTRL_LOGOFF_EVENT:
      case CTRL_SHUTDOWN_EVENT: self->on_interrupt(129); return TRUE;
      default: return FALSE;
    }
  }
};

void prepare_process() noexcept {
  // Bytes written as they are: no carriage return before a line end.
  _setmode(0, _O_BINARY);
  _setmode(1, _O_BINARY);
  _setmode(2, _O_BINARY);
  // Names are UTF-8 throughout (the programs' manifest makes it the code
  // page of the process); the console shows them so.
  SetConsoleOutputCP(CP_UTF8);
}

bool error_stream_is_terminal() { return error_console() != nullptr; }

bool terminal_takes_escapes() {
  const HANDLE h = error_console();
  DWORD mode = 0;
  if (h == nullptr || !GetConsoleMode(h, &mode)) return false;
  return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
         SetConsoleMode(h, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

int terminal_columns() {
  const HANDLE h = error_console();
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (h == nullptr || !GetConsoleScreenBufferInfo(h, &info)) return 0;
  return info.srWindow.Right - info.srWindow.Left + 1;
}

InterruptWatcher::InterruptWatcher(std::function<void(int)> on_interrupt) {
  auto* state = new State{std::move(on_interrupt)};
  current_watcher.store(state);
  if (!SetConsoleCtrlHandler(&State::handler, TRUE)) {
    current_watcher.store(nullptr);
    delete state;
    return;
  }
  state_ = state;
}

InterruptWatcher::~InterruptWatcher() {
  if (state_ == nullptr) return;
  SetConsoleCtrlHandler(&State::handler, FALSE);
  current_watcher.store(nullptr);
  delete state_;
}

void end_process(int code) noexcept {
  // As _exit: nothing of the process runs any more (no other thread, no
  // library's clean-up).
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
  _exit(code);
}

std::uint64_t random_seed() noexcept {
  std::uint64_t seed = 0;
  if (BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&seed), sizeof seed, BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) {
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    seed = static_cast<std::uint64_t>(GetCurrentProcessId()) * 0x9E3779B97F4A7C15ull ^
           static_cast<std::uint64_t>(now.QuadPart);
  }
  return seed;
}

std::uint64_t open_file_limit() noexcept {
  // The C runtime's table of descriptors; handles themselves have no
  // practical limit.
  return 2048;
}

}  // namespace platform
