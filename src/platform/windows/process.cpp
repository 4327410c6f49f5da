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

// A handle that is open (of any kind).
bool open_handle(HANDLE h) {
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return false;
  SetLastError(NO_ERROR);
  return GetFileType(h) != FILE_TYPE_UNKNOWN || GetLastError() == NO_ERROR;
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
  // A standard stream the process was started without (no handle, or one
  // that is no longer open) is opened on NUL, as POSIX systems open a closed
  // descriptor on /dev/null: what is written to it goes nowhere instead of
  // failing, and reading it finds its end.
  for (int fd = 0; fd <= 2; ++fd) {
    const DWORD which = fd == 0 ? STD_INPUT_HANDLE : fd == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE;
    if (open_handle(GetStdHandle(which))) continue;
    const HANDLE nul = CreateFileW(L"NUL", fd == 0 ? GENERIC_READ : GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, OPEN_EXISTING, 0, nullptr);
    if (nul == INVALID_HANDLE_VALUE) continue;
    SetStdHandle(which, nul);
    const int got = _open_osfhandle(reinterpret_cast<intptr_t>(nul), fd == 0 ? _O_RDONLY : _O_WRONLY);
    if (got < 0) continue;
    if (got != fd) {
      _dup2(got, fd);
      _close(got);
    }
    // The C stream of a process started without the handle is bound to no
    // descriptor (-2), and freopen() cannot rebind it: it is bound to the
    // descriptor now open on NUL. (msvcrt's FILE, which MinGW-w64 links by
    // default, has the descriptor in _file; the UCRT's is opaque.)
    FILE* stream = fd == 0 ? stdin : fd == 1 ? stdout : stderr;
    if (_fileno(stream) != fd && freopen("NUL", fd == 0 ? "rb" : "wb", stream) == nullptr) {
#ifndef _UCRT
      stream->_file = fd;
#endif
    }
  }
  // Bytes written as they are: no carriage return before a line end.
  _setmode(0, _O_BINARY);
  _setmode(1, _O_BINARY);
  _setmode(2, _O_BINARY);
  // Names are UTF-8 throughout (the programs' manifest makes it the code
  // page of the process); the console shows them so.
  SetConsoleOutputCP(CP_UTF8);
}

Arguments::Arguments(int argc, char** argv) {
  int n = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &n);
  if (wide == nullptr) {
    // Nothing better than what the C runtime made.
    pointers_.assign(argv, argv + argc);
  } else {
    held_.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) held_.push_back(windows::utf8(wide[i]));
    LocalFree(wide);
    for (std::string& a : held_) pointers_.push_back(a.data());
  }
  pointers_.push_back(nullptr);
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
