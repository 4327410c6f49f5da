// Files on POSIX systems.
#include "platform/files.hpp"
#include "platform/posix/file_type.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

namespace platform {

namespace {

using posix::type_of;

void fill(const struct stat& st, FileInfo& out) {
  out.type = type_of(st.st_mode);
  out.size = static_cast<std::uint64_t>(st.st_size);
  out.links = static_cast<std::uint64_t>(st.st_nlink);
  out.device = static_cast<std::uint64_t>(st.st_dev);
  out.id = static_cast<std::uint64_t>(st.st_ino);
}

}  // namespace

bool names_are_restricted() { return false; }

bool is_full_device(int error_number) { return error_number == ENOSPC || error_number == EDQUOT; }

int open_for_reading(const std::string& path) {
  // O_NONBLOCK: a FIFO (or a device) at the name must not hold the open up.
  return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

bool info(int fd, FileInfo& out) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  fill(st, out);
  return true;
}

bool info(const std::string& path, FileInfo& out, bool follow) {
  struct stat st {};
  if ((follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) return false;
  fill(st, out);
  return true;
}

std::int64_t read(int fd, void* dst, std::size_t n) { return ::read(fd, dst, n); }

std::int64_t read_at(int fd, std::uint64_t offset, void* dst, std::size_t n) {
  return ::pread(fd, dst, n, static_cast<off_t>(offset));
}

std::int64_t write(int fd, const void* src, std::size_t n) { return ::write(fd, src, n); }

std::int64_t write_at(int fd, std::uint64_t offset, const void* src, std::size_t n) {
  return ::pwrite(fd, src, n, static_cast<off_t>(offset));
}

int close(int fd) { return ::close(fd); }

std::FILE* open_stream(int fd) { return ::fdopen(fd, "wb"); }

bool truncate(int fd) { return ::ftruncate(fd, 0) == 0; }

bool sync(int fd) { return ::fsync(fd) == 0; }

bool lock(int fd) {
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

bool free_space(int fd, std::uint64_t& bytes) {
  struct statvfs fs {};
  if (::fstatvfs(fd, &fs) != 0 || fs.f_frsize == 0) return false;
  // Blocks times their size, held at the largest count should it overflow.
  const std::uint64_t blocks = fs.f_bavail;
  const std::uint64_t block = fs.f_frsize;
  constexpr std::uint64_t kMost = std::numeric_limits<std::uint64_t>::max();
  bytes = blocks > kMost / block ? kMost : blocks * block;
  return true;
}

int open_picture(const std::string& path, int& error) {
  // O_NONBLOCK keeps a FIFO at the name from holding the open up; it is
  // refused below.
  constexpr int kFlags = O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  for (int tries = 0; tries < 8; ++tries) {
    const int fd = ::open(path.c_str(), kFlags, 0666);
    if (fd < 0) {
      error = errno;
      return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      error = EINVAL;
      return -1;
    }
    if (st.st_nlink > 1) {
      // Writing would change the file under its other names too.
      ::close(fd);
      if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        error = errno;
        return -1;
      }
      continue;
    }
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    // While this process waited for the lock, the other one may have given
    // the name to a new file: then that is the one to write.
    struct stat now {};
    if (::stat(path.c_str(), &now) != 0 || now.st_ino != st.st_ino || now.st_dev != st.st_dev) {
      ::close(fd);
      continue;
    }
    // A new file (the usual case) is empty already; with the lock held its
    // size as seen now is what it holds.
    if (now.st_size != 0 && ::ftruncate(fd, 0) != 0) {
      error = errno;
      ::close(fd);
      return -1;
    }
    return fd;
  }
  error = EAGAIN;
  return -1;
}

}  // namespace platform
