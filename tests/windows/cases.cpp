// Runs a program under a condition that only another Windows process can
// make, for the Windows file cases (celkit.cmake):
//   cases hold FILE -- PROGRAM ARGS...    FILE held open, shared for reading
//                                         only (no other process may write,
//                                         rename or remove it), while
//                                         PROGRAM runs
//   cases closed -- PROGRAM ARGS...       PROGRAM started without standard
//                                         input, output and error
// Each ends with PROGRAM's exit code; 100 and up are its own failures,
// said on its error stream.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

// One argument as the C runtime splits a command line: in quotes, with
// the backslashes before a quote doubled.
std::wstring quoted(const std::wstring& arg) {
  std::wstring out = L"\"";
  std::size_t slashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    out.append(c == L'"' ? 2 * slashes + 1 : slashes, L'\\');
    slashes = 0;
    out.push_back(c);
  }
  out.append(2 * slashes, L'\\');
  return out + L"\"";
}

int fail(const char* what) {
  std::fprintf(stderr, "cases: %s (error %lu)\n", what, GetLastError());
  return 101;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  int dash = 1;
  while (dash < argc && std::wcscmp(argv[dash], L"--") != 0) ++dash;
  if (argc < 3 || dash + 1 >= argc) {
    std::fprintf(stderr, "usage: cases hold FILE|closed -- PROGRAM ARGS...\n");
    return 100;
  }
  const std::wstring mode = argv[1];
  std::wstring line;
  for (int i = dash + 1; i < argc; ++i) line += (line.empty() ? L"" : L" ") + quoted(argv[i]);

  STARTUPINFOW si{};
  si.cb = sizeof si;
  BOOL inherit = TRUE;
  HANDLE held = INVALID_HANDLE_VALUE;
  if (mode == L"hold" && dash == 3) {
    held = CreateFileW(argv[2], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (held == INVALID_HANDLE_VALUE) return fail("cannot open the file to hold");
  } else if (mode == L"closed" && dash == 2) {
    si.dwFlags = STARTF_USESTDHANDLES;  // and every one of them none
    inherit = FALSE;
  } else {
    std::fprintf(stderr, "cases: unknown mode or wrong arguments\n");
    return 100;
  }

  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, inherit, 0, nullptr, nullptr, &si, &pi)) {
    return fail("cannot start the program");
  }
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
  return static_cast<int>(code);
}
