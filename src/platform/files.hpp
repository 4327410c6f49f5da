// What both programs need from the operating system's files, in one place:
// one implementation for POSIX systems (posix/files.cpp) and one for Windows
// (windows/files.cpp), chosen by the build. Nothing above this layer names a
// system call.
//
// Files are held by small integer descriptors on both systems (on Windows a
// C runtime descriptor over the file's handle), so a descriptor can be given
// to the C library's streams. Failures return -1 or false and leave the
// reason in errno, with the usual POSIX numbers on both systems (Windows'
// own error codes are translated), so messages read the same everywhere.
// Paths and names are UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace platform {

// The error number says the device has no room left (or a quota is used up).
bool is_full_device(int error_number);

// True where the file system refuses names with ':', '<', '>', '?', '\\',
// '|', '"' or '*' and takes names differing only by case as one name.
bool names_are_restricted();

enum class FileType { Regular, Folder, Link, Fifo, Socket, Device, Other };

struct FileInfo {
  FileType type = FileType::Other;
  std::uint64_t size = 0;
  std::uint64_t links = 1;
  // Together the identity of the file on this machine.
  std::uint64_t device = 0;
  std::uint64_t id = 0;
};

// Opens `path` for reading without waiting on a FIFO or device at the name
// (links to it are followed). Whatever is there is opened; info() says what
// it is. -1 when it cannot be opened.
int open_for_reading(const std::string& path);
// What the descriptor holds.
bool info(int fd, FileInfo& out);
// What is at `path`; a link there is described itself when `follow` is false.
bool info(const std::string& path, FileInfo& out, bool follow);

// Each call moves as many bytes as the system takes at once: the count, 0 at
// the end of a file, -1 on failure (EINTR included: callers loop).
std::int64_t read(int fd, void* dst, std::size_t n);
std::int64_t read_at(int fd, std::uint64_t offset, void* dst, std::size_t n);
std::int64_t write(int fd, const void* src, std::size_t n);
std::int64_t write_at(int fd, std::uint64_t offset, const void* src, std::size_t n);
int close(int fd);
// A stdio stream writing the descriptor's file in binary (it then owns
// the descriptor); null when none can be made.
std::FILE* open_stream(int fd);
// Empties the file.
bool truncate(int fd);
// Writes what the system holds of the file to the device and waits for it.
bool sync(int fd);
// Takes the exclusive lock of the file (or folder), waiting while another
// process holds it; released when the descriptor is closed. ENOLCK or
// EOPNOTSUPP: the file system has no locks.
bool lock(int fd);
// The bytes free for this user on the file system holding the descriptor's
// file; false when the system cannot say.
bool free_space(int fd, std::uint64_t& bytes);

// Opens the picture file at `path` for reading and writing, made when
// missing, locked and emptied; -1 (with the reason in `error`) when it
// cannot be had. A symbolic link (or any reparse point) at the name is not
// followed and anything but a regular disk file there is refused, so nothing
// is written through either; a file with other hard links gives up its name
// to a new file, so the other names keep their content. Another process
// writing the same picture waits for the lock, and then writes the file
// that holds the name at that moment.
int open_picture(const std::string& path, int& error);

}  // namespace platform
