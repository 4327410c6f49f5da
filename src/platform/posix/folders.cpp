// Folders on POSIX systems: the *at calls on a folder's descriptor.
#include "platform/folders.hpp"
#include "platform/posix/file_type.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

namespace {

using posix::type_of;

}  // namespace

// With follow false a link as the last part of the path fails the open; links earlier in the path
// are followed either way.
int open_folder(const std::string& path, bool follow) {
  return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
}

int open_folder_at(int dir, const std::string& name) {
  return ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
}

// Entries are appended to what out already holds, and those read before a failure stay there. The
// rewind moves the position of the descriptor itself, so two listings must not run on one
// descriptor at once.
bool entries(int dir, std::vector<Entry>& out) noexcept {
  // getdents64 after a rewind, on the descriptor held.
  if (::lseek(dir, 0, SEEK_SET) != 0) return false;
  // Aligned because the records are read in place as dirent64, which starts with 64-bit fields.
  alignas(8) char buf[2048];
  for (;;) {
    const ssize_t n = ::getdents64(dir, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const struct dirent64*>(buf + at);
      // Records differ in length. The step comes before the name check, so that skipping "."
      // cannot land on the same record again.
      at += e->d_reclen;
      if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
      try {
        // A link has the type DT_LNK, so a link to a folder is not marked as a folder.
        out.push_back(Entry{e->d_name, e->d_type == DT_DIR});
      } catch (...) {
        // An exception leaving this noexcept function would end the process, so it becomes an
        // ordinary failure.
        errno = ENOMEM;
        return false;
      }
    }
  }
}

bool info_at(int dir, const std::string& name, FileInfo& out) {
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  out.type = type_of(st.st_mode);
  out.size = static_cast<std::uint64_t>(st.st_size);
  out.links = static_cast<std::uint64_t>(st.st_nlink);
  out.device = static_cast<std::uint64_t>(st.st_dev);
  out.id = static_cast<std::uint64_t>(st.st_ino);
  return true;
}

// O_EXCL fails with EEXIST on anything at the name, even a dangling link, so success means this
// call made the file.
int create_at(int dir, const std::string& name) {
  return ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
}

int open_at(int dir, const std::string& name) {
  return ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

bool remove_at(int dir, const std::string& name) noexcept { return ::unlinkat(dir, name.c_str(), 0) == 0; }

bool remove_folder_at(int dir, const std::string& name) noexcept {
  return ::unlinkat(dir, name.c_str(), AT_REMOVEDIR) == 0;
}

bool make_folder_at(int dir, const std::string& name) { return ::mkdirat(dir, name.c_str(), 0700) == 0; }

bool rename_at(int from_dir, const std::string& from, int to_dir, const std::string& to) {
  return ::renameat(from_dir, from.c_str(), to_dir, to.c_str()) == 0;
}

namespace {

// The call must return 0 on success and set errno otherwise; errno is left as the last attempt set
// it.
template <typename Call>
bool again_on_eintr(Call call) {
  int done;
  while ((done = call()) != 0 && errno == EINTR) {
  }
  return done == 0;
}

}  // namespace

bool sync_data(int fd) {
  return again_on_eintr([fd] { return ::fdatasync(fd); });
}

bool sync_file_system(int fd) {
  return again_on_eintr([fd] { return ::syncfs(fd); });
}

// Flushing a folder covers its names, not the contents of the files: those need sync_data.
bool sync_entries(int dir) {
  return again_on_eintr([dir] { return ::fsync(dir); });
}

}  // namespace platform
