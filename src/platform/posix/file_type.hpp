// The kind of a file from its stat mode, for the POSIX files and folders.
#pragma once

#include <sys/stat.h>

#include "platform/files.hpp"

namespace platform::posix {

inline FileType type_of(mode_t mode) {
  if (S_ISREG(mode)) return FileType::Regular;
  if (S_ISDIR(mode)) return FileType::Folder;
  if (S_ISLNK(mode)) return FileType::Link;
  if (S_ISFIFO(mode)) return FileType::Fifo;
  if (S_ISSOCK(mode)) return FileType::Socket;
  if (S_ISCHR(mode) || S_ISBLK(mode)) return FileType::Device;
  return FileType::Other;
}

}  // namespace platform::posix
