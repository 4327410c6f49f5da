// Folders on Windows: a folder's handle keeps it where it is while it is
// open (opened without FILE_SHARE_DELETE, it cannot be renamed or removed),
// so the calls on its entries are made under the full path it had when it
// was opened. celkit's own work folders are the exception: they are opened
// so that they can be removed while held, as on POSIX systems.
#include "platform/folders.hpp"

#include <windows.h>

#include <cerrno>

#include "platform/windows/system.hpp"

namespace platform {

using windows::fail;
using windows::folder_path;
using windows::wide;

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::wstring under(int dir, const std::string& name) {
  std::wstring base = folder_path(dir);
  if (base.empty()) return {};
  if (base.back() != L'\\') base += L'\\';
  return base + wide(name);
}

int open_folder_handle(const std::wstring& path, bool follow, DWORD share) {
  if (path.empty()) {
    errno = EBADF;
    return -1;
  }
  const HANDLE h = CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE, share, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT),
                               nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    fail();
    return -1;
  }
  BY_HANDLE_FILE_INFORMATION bhi{};
  if (!GetFileInformationByHandle(h, &bhi)) {
    fail();
    CloseHandle(h);
    return -1;
  }
  if (!follow && (bhi.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    CloseHandle(h);
    errno = ELOOP;
    return -1;
  }
  if (!(bhi.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    CloseHandle(h);
    errno = ENOTDIR;
    return -1;
  }
  wchar_t full[32768];
  const DWORD n = GetFinalPathNameByHandleW(h, full, 32768, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (n == 0 || n >= 32768) {
    fail();
    CloseHandle(h);
    return -1;
  }
  const int fd = windows::adopt(h);
  if (fd >= 0) windows::remember_folder(fd, std::wstring(full, n));
  return fd;
}

}  // namespace

int open_folder(const std::string& path, bool follow) {
  return open_folder_handle(wide(path), follow, FILE_SHARE_READ | FILE_SHARE_WRITE);
}

int open_folder_at(int dir, const std::string& name) { return open_folder_handle(under(dir, name), false, kShareAll); }

bool entries(int dir, std::vector<Entry>& out) noexcept {
  try {
    const std::wstring base = folder_path(dir);
    if (base.empty()) {
      errno = EBADF;
      return false;
    }
    WIN32_FIND_DATAW found{};
    const HANDLE h = FindFirstFileExW((base + (base.back() == L'\\' ? L"*" : L"\\*")).c_str(), FindExInfoBasic, &found,
                                      FindExSearchNameMatch, nullptr, 0);
    if (h == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND ? true : fail();
    do {
      const std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      // A link to a folder is no folder to go into, as on POSIX systems.
      const bool folder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                          !(found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
      out.push_back(Entry{windows::utf8(name), folder});
    } while (FindNextFileW(h, &found));
    const DWORD why = GetLastError();
    FindClose(h);
    if (why != ERROR_NO_MORE_FILES) {
      errno = windows::errno_of(why);
      return false;
    }
    return true;
  } catch (...) {
    errno = ENOMEM;
    return false;
  }
}

bool info_at(int dir, const std::string& name, FileInfo& out) {
  const std::wstring path = under(dir, name);
  if (path.empty()) {
    errno = EBADF;
    return false;
  }
  return info(windows::utf8(path), out, false);
}

int create_at(int dir, const std::string& name) {
  const std::wstring path = under(dir, name);
  // CREATE_NEW: fails on anything at the name, a link included.
  const HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    fail();
    return -1;
  }
  return windows::adopt(h);
}

int open_at(int dir, const std::string& name) {
  const std::wstring path = under(dir, name);
  const HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    fail();
    return -1;
  }
  BY_HANDLE_FILE_INFORMATION bhi{};
  if (GetFileInformationByHandle(h, &bhi) && (bhi.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    CloseHandle(h);
    errno = ELOOP;
    return -1;
  }
  return windows::adopt(h);
}

bool remove_at(int dir, const std::string& name) noexcept {
  try {
    return DeleteFileW(under(dir, name).c_str()) ? true : fail();
  } catch (...) {
    errno = ENOMEM;
    return false;
  }
}

bool remove_folder_at(int dir, const std::string& name) noexcept {
  try {
    return RemoveDirectoryW(under(dir, name).c_str()) ? true : fail();
  } catch (...) {
    errno = ENOMEM;
    return false;
  }
}

bool make_folder_at(int dir, const std::string& name) {
  return CreateDirectoryW(under(dir, name).c_str(), nullptr) ? true : fail();
}

bool rename_at(int from_dir, const std::string& from, int to_dir, const std::string& to) {
  // Replacing in one step, and on the disk before it returns.
  return MoveFileExW(under(from_dir, from).c_str(), under(to_dir, to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
             ? true
             : fail();
}

bool sync_data(int fd) { return FlushFileBuffers(windows::handle_of(fd)) ? true : fail(); }

// Windows flushes a whole volume only for an administrator, and a folder's
// entries only through a handle open for writing: a folder descriptor's
// flush is asked for, and where it is refused the renames, made with
// MOVEFILE_WRITE_THROUGH, are what reaches the disk.
bool sync_file_system(int fd) {
  if (FlushFileBuffers(windows::handle_of(fd))) return true;
  const DWORD why = GetLastError();
  if (why == ERROR_ACCESS_DENIED || why == ERROR_INVALID_FUNCTION || why == ERROR_INVALID_HANDLE) return true;
  errno = windows::errno_of(why);
  return false;
}

bool sync_entries(int dir) { return sync_file_system(dir); }

}  // namespace platform
