// Whole reads and writes on a file descriptor: each call goes on after an
// interrupted or partial system call until all n bytes are done, the file
// ends (reads) or a call fails; errno then tells why.
#pragma once

#include <cstddef>
#include <cstdint>

namespace cel {

// Bytes read at `offset`: n, or fewer where the file ends or a read fails.
std::size_t read_at(int fd, std::uint64_t offset, void* dst, std::size_t n);
// Bytes read from the current position: n, or fewer as above.
std::size_t read_fully(int fd, void* dst, std::size_t n);
// True when all n bytes were written at `offset`.
bool write_at(int fd, std::uint64_t offset, const void* src, std::size_t n);
// True when all n bytes were written at the current position. A write
// that takes nothing sets errno to ENOSPC.
bool write_fully(int fd, const void* src, std::size_t n);

}  // namespace cel
