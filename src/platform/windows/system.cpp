/*
 * Bridges the C runtime's descriptors and errno to Windows handles, error codes and UTF-16
 * strings. Windows calls that fail here report through fail(), which leaves the reason in errno.
 * Facts about open folders sit in one process-wide table guarded by a mutex: remember_folder() and
 * lock_folder() add to it under a descriptor number, folder_path() reads it, and forget() drops
 * both entries. Descriptor numbers are reused, so forget() has to accompany the closing of a
 * folder, or the next file given that number would inherit its path and lock.
 */
#include "platform/windows/system.hpp"

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <map>
#include <mutex>

namespace platform::windows {

std::wstring wide(const std::string& utf8) {
  // Both conversion calls reject a length of zero, so empty text is answered before they are
  // reached.
  if (utf8.empty()) return {};
  // The first call measures and the second fills. The length is passed explicitly, so no
  // terminator is counted or written.
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string utf8(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int n =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
  return out;
}

// Several Windows codes share one errno number, and any code not listed becomes EIO.
int errno_of(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_PATHNAME: return ENOENT;
    case ERROR_INVALID_NAME: return EINVAL;
    case ERROR_ACCESS_DENIED:
    case ERROR_CANNOT_MAKE: return EACCES;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_USER_MAPPED_FILE: return EBUSY;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
    case ERROR_DIR_NOT_EMPTY: return ENOTEMPTY;
    case ERROR_DIRECTORY: return ENOTDIR;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return ENOMEM;
    case ERROR_WRITE_PROTECT: return EROFS;
    case ERROR_NOT_SAME_DEVICE: return EXDEV;
    case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
    case ERROR_CANT_RESOLVE_FILENAME: return ELOOP;
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION: return ENOLCK;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA: return EPIPE;
    case ERROR_OPERATION_ABORTED: return EINTR;
    default: return EIO;
  }
}

bool fail() {
  errno = errno_of(GetLastError());
  return false;
}

HANDLE handle_of(int fd) {
  const intptr_t h = _get_osfhandle(fd);
  return h == -1 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(h);
}

int adopt(HANDLE h) {
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY);
  if (fd < 0) {
    // No descriptor took the handle over, so it is closed here and the caller must not use it
    // again.
    CloseHandle(h);
    errno = EMFILE;
  }
  return fd;
}

namespace {

// The folders open in the process, by descriptor: the calls on entries of a
// folder are made under its path.
struct OpenFolders {
  std::mutex mutex;
  std::map<int, std::wstring> paths;
  std::map<int, HANDLE> locks;
};

OpenFolders& open_folders() {
  static OpenFolders folders;
  return folders;
}

}  // namespace

void remember_folder(int fd, std::wstring path) {
  OpenFolders& f = open_folders();
  const std::lock_guard<std::mutex> hold(f.mutex);
  f.paths[fd] = std::move(path);
}

std::wstring folder_path(int fd) {
  OpenFolders& f = open_folders();
  const std::lock_guard<std::mutex> hold(f.mutex);
  const auto it = f.paths.find(fd);
  // The copy is made while the mutex is held, so a forget() on another thread cannot pull the
  // string away.
  return it == f.paths.end() ? std::wstring() : it->second;
}

bool lock_folder(int fd, HANDLE h) {
  BY_HANDLE_FILE_INFORMATION bhi{};
  if (!GetFileInformationByHandle(h, &bhi)) return fail();
  // Volume serial number and file index identify the folder itself, so two spellings of its path
  // lead to one mutex.
  const std::wstring name = L"Local\\celkit-folder-" + std::to_wstring(bhi.dwVolumeSerialNumber) + L"-" +
                            std::to_wstring(bhi.nFileIndexHigh) + L"-" + std::to_wstring(bhi.nFileIndexLow);
  const HANDLE m = CreateMutexW(nullptr, FALSE, name.c_str());
  if (m == nullptr) return fail();
  // WAIT_ABANDONED: a process that held it ended without letting go; the
  // lock is ours all the same.
  const DWORD got = WaitForSingleObject(m, INFINITE);
  if (got != WAIT_OBJECT_0 && got != WAIT_ABANDONED) {
    // errno is set first because CloseHandle() may replace the last error.
    fail();
    CloseHandle(m);
    return false;
  }
  OpenFolders& f = open_folders();
  const std::lock_guard<std::mutex> hold(f.mutex);
  f.locks[fd] = m;
  return true;
}

void forget(int fd) noexcept {
  OpenFolders& f = open_folders();
  const std::lock_guard<std::mutex> hold(f.mutex);
  f.paths.erase(fd);
  const auto it = f.locks.find(fd);
  if (it != f.locks.end()) {
    // Closing a handle does not give up ownership, so the release must come first.
    ReleaseMutex(it->second);
    CloseHandle(it->second);
    f.locks.erase(it);
  }
}

}  // namespace platform::windows
