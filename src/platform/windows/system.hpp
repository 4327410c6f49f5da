// What the Windows implementation's files share: UTF-8 to the system's
// UTF-16 and back, Windows error codes as errno numbers, descriptors over
// handles.
#pragma once

#include <windows.h>

#include <string>

namespace platform::windows {

std::wstring wide(const std::string& utf8);
std::string utf8(const std::wstring& wide);
// The errno number for a Windows error code.
int errno_of(DWORD error);
// Sets errno from GetLastError(); returns false (for `return fail();`).
bool fail();
// The handle under a descriptor, or INVALID_HANDLE_VALUE.
HANDLE handle_of(int fd);
// A descriptor over an open handle (which it then owns); -1 and the handle
// closed when none can be had.
int adopt(HANDLE h);

// The full path of a folder open on `fd` (recorded when it was opened), or
// empty; forget() when the descriptor is closed.
void remember_folder(int fd, std::wstring path);
std::wstring folder_path(int fd);
// A folder's lock (Windows locks no folder's bytes): a mutex of the
// session named after the folder's identity, held until the descriptor
// is closed.
bool lock_folder(int fd, HANDLE h);
void forget(int fd) noexcept;

}  // namespace platform::windows
