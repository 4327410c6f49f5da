// Files on Windows: the wide-character API under UTF-8 names, handles
// under C runtime descriptors.
#include "platform/files.hpp"

#include <io.h>
#include <windows.h>

#include <cerrno>
#include <climits>

#include "platform/windows/system.hpp"

namespace platform {

using windows::fail;
using windows::handle_of;
using windows::wide;

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Only disk handles have attributes, size and identity to ask for; for the other kinds everything
// but the type keeps its default.
bool describe(HANDLE h, FileInfo& out) {
  switch (GetFileType(h)) {
    case FILE_TYPE_DISK: break;
    case FILE_TYPE_CHAR: out = FileInfo{FileType::Device}; return true;
    case FILE_TYPE_PIPE: out = FileInfo{FileType::Fifo}; return true;
    default:
      // FILE_TYPE_UNKNOWN stands for a failed call as well as an unknown kind, and only the last
      // error tells them apart.
      if (GetLastError() != NO_ERROR) return fail();
      out = FileInfo{FileType::Other};
      return true;
  }
  BY_HANDLE_FILE_INFORMATION bhi{};
  if (!GetFileInformationByHandle(h, &bhi)) return fail();
  // The reparse bit is tested first because a link to a folder carries the directory bit too.
  out.type = (bhi.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? FileType::Link
             : (bhi.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)   ? FileType::Folder
                                                                   : FileType::Regular;
  // Widened before the shift, which a 32-bit value could not take: high 1 and low 5 give
  // 4294967301.
  out.size = (static_cast<std::uint64_t>(bhi.nFileSizeHigh) << 32) | bhi.nFileSizeLow;
  out.links = bhi.nNumberOfLinks;
  out.device = bhi.dwVolumeSerialNumber;
  out.id = (static_cast<std::uint64_t>(bhi.nFileIndexHigh) << 32) | bhi.nFileIndexLow;
  return true;
}

// The API counts in 32 bits. A plain cast would turn a request of 4 GiB into 0, which reads as the
// end of the file; here it becomes 1 GiB. Callers must therefore expect short transfers and go on
// from the count returned.
DWORD chunk(std::size_t n) { return n > (1u << 30) ? (1u << 30) : static_cast<DWORD>(n); }

// Offset 0x100000010 is split into Offset 0x10 and OffsetHigh 1.
OVERLAPPED at(std::uint64_t offset) {
  OVERLAPPED ov{};
  ov.Offset = static_cast<DWORD>(offset);
  ov.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return ov;
}

// Covers the whole range from offset 0. Without LOCKFILE_FAIL_IMMEDIATELY the call waits until the
// other holder lets go.
bool lock_handle(HANDLE h) {
  OVERLAPPED ov{};
  if (LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &ov)) return true;
  return fail();
}

}  // namespace

bool names_are_restricted() { return true; }

// ERROR_DISK_FULL and ERROR_HANDLE_DISK_FULL (a quota too) become ENOSPC.
bool is_full_device(int error_number) { return error_number == ENOSPC; }

int open_for_reading(const std::string& path) {
  // Folders are opened too (to be told apart from files); links are followed.
  const HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    fail();
    return -1;
  }
  return windows::adopt(h);
}

bool info(int fd, FileInfo& out) {
  const HANDLE h = handle_of(fd);
  if (h == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return false;
  }
  return describe(h, out);
}

bool info(const std::string& path, FileInfo& out, bool follow) {
  // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a folder.
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  const HANDLE h = CreateFileW(wide(path).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail();
  const bool ok = describe(h, out);
  CloseHandle(h);
  return ok;
}

std::int64_t read(int fd, void* dst, std::size_t n) {
  DWORD got = 0;
  if (ReadFile(handle_of(fd), dst, chunk(n), &got, nullptr)) return got;
  // A pipe whose writer has closed reports an error here, where POSIX read returns 0; both count
  // as the end of the data.
  if (GetLastError() == ERROR_HANDLE_EOF || GetLastError() == ERROR_BROKEN_PIPE) return 0;
  fail();
  return -1;
}

// Unlike pread, ReadFile with an offset also moves the position of a synchronous handle, so a
// later read goes on from the end of this one.
std::int64_t read_at(int fd, std::uint64_t offset, void* dst, std::size_t n) {
  DWORD got = 0;
  OVERLAPPED ov = at(offset);
  if (ReadFile(handle_of(fd), dst, chunk(n), &got, &ov)) return got;
  if (GetLastError() == ERROR_HANDLE_EOF) return 0;
  fail();
  return -1;
}

std::int64_t write(int fd, const void* src, std::size_t n) {
  DWORD put = 0;
  if (WriteFile(handle_of(fd), src, chunk(n), &put, nullptr)) return put;
  fail();
  return -1;
}

std::int64_t write_at(int fd, std::uint64_t offset, const void* src, std::size_t n) {
  DWORD put = 0;
  OVERLAPPED ov = at(offset);
  if (WriteFile(handle_of(fd), src, chunk(n), &put, &ov)) return put;
  fail();
  return -1;
}

int close(int fd) {
  // Forgotten before the close: once closed, the number may be given out again, and a late forget
  // could hit its new owner.
  windows::forget(fd);
  return _close(fd);
}

std::FILE* open_stream(int fd) { return _fdopen(fd, "wb"); }

bool truncate(int fd) {
  const HANDLE h = handle_of(fd);
  LARGE_INTEGER zero{};
  // SetEndOfFile cuts at the current position, so the position goes to 0 first; the next
  // sequential write starts there as well.
  if (!SetFilePointerEx(h, zero, nullptr, FILE_BEGIN) || !SetEndOfFile(h)) return fail();
  return true;
}

bool sync(int fd) { return FlushFileBuffers(handle_of(fd)) ? true : fail(); }

bool lock(int fd) {
  // A remembered path marks the descriptor as a folder's, and folders take a route of their own
  // since LockFileEx locks byte ranges of files.
  if (!windows::folder_path(fd).empty()) return windows::lock_folder(fd, handle_of(fd));
  return lock_handle(handle_of(fd));
}

bool free_space(int fd, std::uint64_t& bytes) {
  // The free space of the volume that holds the file, asked by the file's
  // folder (the handle itself cannot be asked).
  wchar_t path[MAX_PATH * 4];
  const DWORD n = GetFinalPathNameByHandleW(handle_of(fd), path, MAX_PATH * 4, FILE_NAME_NORMALIZED);
  // A result as large as the buffer or larger is the size needed, not a length written.
  if (n == 0 || n >= MAX_PATH * 4) return false;
  std::wstring folder(path, n);
  const std::size_t cut = folder.find_last_of(L"\\/");
  // The separator is kept: \\?\C:\a\b.ppm becomes \\?\C:\a\, and GetDiskFreeSpaceExW requires the
  // trailing backslash on a network share.
  if (cut != std::wstring::npos) folder.resize(cut + 1);
  ULARGE_INTEGER available{};
  if (!GetDiskFreeSpaceExW(folder.c_str(), &available, nullptr, nullptr)) return false;
  bytes = available.QuadPart;
  return true;
}

// On success the file is regular, has one name, is locked and is empty; the lock lasts until the
// descriptor is closed. On failure the result is -1 and error holds the reason.
int open_picture(const std::string& path, int& error) {
  const std::wstring name = wide(path);
  for (int tries = 0; tries < 8; ++tries) {
    // No FILE_SHARE_DELETE: while the file is open nobody can rename or
    // delete it, so the name keeps leading to the file locked below.
    // FILE_FLAG_OPEN_REPARSE_POINT: a link at the name is opened itself
    // (and refused) instead of followed.
    const HANDLE h = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      error = windows::errno_of(GetLastError());
      return -1;
    }
    FileInfo what;
    if (!describe(h, what) || what.type != FileType::Regular) {
      CloseHandle(h);
      error = what.type == FileType::Link ? ELOOP : EINVAL;
      return -1;
    }
    // With two names, this one is deleted and the next round's OPEN_ALWAYS makes a new file,
    // leaving the other name its contents. The handle is closed first because, opened without
    // FILE_SHARE_DELETE, it would block the deletion. A name that is already gone is fine.
    if (what.links > 1) {
      // Writing would change the file under its other names too.
      CloseHandle(h);
      if (!DeleteFileW(name.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) {
        error = windows::errno_of(GetLastError());
        return -1;
      }
      continue;
    }
    // Locked before anything is cut, so that a process still writing the file under this lock does
    // not lose its data.
    if (!lock_handle(h)) {
      error = errno;
      CloseHandle(h);
      return -1;
    }
    // The size as seen with the lock held is what the file holds.
    if (!describe(h, what)) what.size = 1;
    // A size that could not be read was set to 1 above, so the file is cut when in doubt.
    if (what.size != 0) {
      LARGE_INTEGER zero{};
      if (!SetFilePointerEx(h, zero, nullptr, FILE_BEGIN) || !SetEndOfFile(h)) {
        error = windows::errno_of(GetLastError());
        CloseHandle(h);
        return -1;
      }
    }
    const int fd = windows::adopt(h);
    if (fd < 0) error = errno;
    return fd;
  }
  // Reached when each of the eight rounds found a file with several names.
  error = EAGAIN;
  return -1;
}

}  // namespace platform
