// Folders held open, and the entries in them named relative to the folder:
// the calls celkit makes its files with. A folder is held by a descriptor
// (as files are, files.hpp); a name given with it is one entry of that
// folder, never a path, and a link at it is never followed. On POSIX
// systems these are the *at calls on the folder's descriptor. On Windows
// the folder is held by a handle that keeps it from being renamed or
// removed while it is open, and the calls are made under its full path.
// Failures return -1 or false with the reason in errno.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/files.hpp"

namespace platform {

// Opens the folder at `path`; a link at its last component is refused
// (ELOOP) unless `follow`. ENOTDIR when something else is there.
int open_folder(const std::string& path, bool follow);
// The folder `name` of the folder `dir`, not following a link at it.
int open_folder_at(int dir, const std::string& name);

struct Entry {
  std::string name;
  bool is_folder = false;
};
// Every entry of the folder but "." and "..", read from its start. Makes
// no new descriptor on POSIX systems (so it works at the descriptor limit
// and in the interruption watcher).
bool entries(int dir, std::vector<Entry>& out) noexcept;

// What is at `name` (a link described itself).
bool info_at(int dir, const std::string& name, FileInfo& out);
// Makes the file `name`, which must not exist, for writing. EEXIST when
// anything is at the name.
int create_at(int dir, const std::string& name);
// Opens the regular file `name` for reading, not following a link at it
// and never waiting on a FIFO there.
int open_at(int dir, const std::string& name);
// Removes the file `name`; remove_folder_at the empty folder `name`.
bool remove_at(int dir, const std::string& name) noexcept;
bool remove_folder_at(int dir, const std::string& name) noexcept;
bool make_folder_at(int dir, const std::string& name);
// Gives the entry `from` of `from_dir` the name `to` in `to_dir`, in one
// step, replacing a file there (never writing through it).
bool rename_at(int from_dir, const std::string& from, int to_dir, const std::string& to);

// Durability. The data of the file (with what is needed to read them back);
// everything written to the file system that holds the descriptor's file;
// the entries of the folder open on the descriptor. Where the system has
// no such call, the nearest one that does as much.
bool sync_data(int fd);
bool sync_file_system(int fd);
bool sync_entries(int dir);

}  // namespace platform
