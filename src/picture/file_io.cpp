/*
 * Moves a whole buffer through platform reads or writes that may each do only part of it. One
 * shared loop counts the bytes done, and the wrappers turn that count into the next address and,
 * where positioned, the next file offset.
 */
#include "picture/file_io.hpp"

#include <cerrno>

#include "platform/files.hpp"

namespace cel {

namespace {

// One loop for the four: `call` does one system call for the bytes left.
template <typename Call>
std::size_t loop(std::size_t n, Call call) {
  std::size_t done = 0;
  while (done < n) {
    const std::int64_t got = call(done);
    // done stays put here, so the same bytes are asked for again: with n = 10, results 4, -1
    // (EINTR), 6 come from calls at 0, 4 and 4.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      // A result of 0 does not set errno, so a stale value is cleared; the write wrappers test for
      // this 0.
      if (got == 0) errno = 0;
      break;
    }
    done += static_cast<std::size_t>(got);
  }
  return done;
}

}  // namespace

std::size_t read_at(int fd, std::uint64_t offset, void* dst, std::size_t n) {
  auto* p = static_cast<std::uint8_t*>(dst);
  return loop(n, [&](std::size_t done) { return platform::read_at(fd, offset + done, p + done, n - done); });
}

std::size_t read_fully(int fd, void* dst, std::size_t n) {
  auto* p = static_cast<std::uint8_t*>(dst);
  return loop(n, [&](std::size_t done) { return platform::read(fd, p + done, n - done); });
}

bool write_at(int fd, std::uint64_t offset, const void* src, std::size_t n) {
  const auto* p = static_cast<const std::uint8_t*>(src);
  const std::size_t done =
      loop(n, [&](std::size_t d) { return platform::write_at(fd, offset + d, p + d, n - d); });
  if (done < n && errno == 0) errno = ENOSPC;
  return done == n;
}

bool write_fully(int fd, const void* src, std::size_t n) {
  const auto* p = static_cast<const std::uint8_t*>(src);
  const std::size_t done = loop(n, [&](std::size_t d) { return platform::write(fd, p + d, n - d); });
  if (done < n && errno == 0) errno = ENOSPC;
  return done == n;
}

}  // namespace cel
