// celkit's file writing: temporaries renamed into place, folder locks,
// leftovers of killed runs, and the list the signal watcher empties.
//
// Folders are emptied by reading their entries from a descriptor already
// held (platform::entries), so that removal works when the descriptor limit
// is reached and, in the signal watcher, never closes or reuses a
// descriptor another thread may be using. Every system call is the
// platform layer's.
#include "kit/io/files.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <thread>
#include <unordered_set>

#include "kit/io/error.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/process.hpp"

namespace kit {

namespace {

// Six characters of [a-z0-9]. Each thread draws them from a generator of its
// own, seeded once by the system, so a temporary's name costs no system call.
std::string random_tag() {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::uint64_t state = platform::random_seed() | 1;
  std::string tag;
  for (int i = 0; i < 6; ++i) {
    state ^= state << 13;  // xorshift64
    state ^= state >> 7;
    state ^= state << 17;
    tag.push_back(kChars[state % (sizeof kChars - 1)]);
  }
  return tag;
}

bool starts_with_work_prefix(const char* name) {
  return std::strncmp(name, kWorkPrefix, std::strlen(kWorkPrefix)) == 0;
}

// Calls f(name, is_folder) for every entry of the folder open on `fd` but
// "." and "..", reading from its start. Returns false when the folder
// cannot be read.
template <typename F>
bool for_each_entry(int fd, F&& f) noexcept {
  std::vector<platform::Entry> found;
  if (!platform::entries(fd, found)) return false;
  for (const platform::Entry& e : found) f(e.name.c_str(), e.is_folder);
  return true;
}

// How deep a work folder's tree may go: an export made into a scratch
// folder (compare's) holds the folders of its inputs below the folders of
// their paths, and their pages below those.
constexpr int kWorkDepth = 16;

// Deletes everything in the folder open on `fd`: files, and folders with
// their content, each opened in turn without following a link (one
// descriptor a level, `depth` levels at most). Entries met while they are
// deleted may shift what getdents returns, so the folder is read again
// until a pass finds nothing.
void empty_folder(int fd, int depth) noexcept {
  for (int pass = 0; pass < 100; ++pass) {
    bool found = false;
    const bool ok = for_each_entry(fd, [&](const char* name, bool is_folder) {
      found = true;
      if (platform::remove_at(fd, name)) return;
      if (!(errno == EISDIR || errno == EPERM || errno == EACCES || is_folder)) return;
      if (platform::remove_folder_at(fd, name) || depth <= 0) return;
      try {
        const int sub = platform::open_folder_at(fd, name);
        if (sub < 0) return;
        empty_folder(sub, depth - 1);
        platform::close(sub);
        platform::remove_folder_at(fd, name);
      } catch (...) {  // no memory for the name: what is left stays
      }
    });
    if (!ok || !found) return;
  }
}

// Removes the folder `name` of `parent_fd` with everything in it, then the
// folder itself. It may still be receiving files from a converter in
// another thread: a folder once removed can take no new entry, so emptying
// is repeated until the removal succeeds.
void delete_folder(int parent_fd, const char* name, int own_fd) noexcept {
  for (int tries = 0; tries < 100; ++tries) {
    empty_folder(own_fd, kWorkDepth);
    if (platform::remove_folder_at(parent_fd, name) || errno != ENOTEMPTY) return;
  }
}

}  // namespace

std::string reason(int error) {
  std::string text = std::strerror(error);
  if (error == EMFILE) {
    const std::uint64_t limit = platform::open_file_limit();
    if (limit != 0) text += " (the limit of open files per process, " + std::to_string(limit) + ", is reached)";
  } else if (error == EFBIG) {
    text += " (the limit of file size is reached)";
  }
  return text;
}

std::string writer_tag() { return random_tag(); }

void sync_to_disk(int fd, DiskSync what, const std::string& path) {
  bool done = false;
  switch (what) {
    case DiskSync::FileData: done = platform::sync_data(fd); break;
    case DiskSync::FileSystem: done = platform::sync_file_system(fd); break;
    case DiskSync::Entries: done = platform::sync_entries(fd); break;
  }
  // A folder's entries on a file system that keeps none apart from its
  // files (EINVAL) need nothing more.
  if (!done && !(what == DiskSync::Entries && errno == EINVAL)) {
    const int e = errno;
    throw Error("cannot write " + path + " to the disk: " + reason(e), e);
  }
}

void write_file_replacing(const std::string& path, const std::uint8_t* data, std::size_t size,
                          const std::string& tag, bool sync) {
  const std::filesystem::path p = path_of(path);
  const std::string parent = p.has_parent_path() ? p.parent_path().string() : std::string(".");
  Folder folder;
  try {
    folder = Folder::named(parent);
  } catch (const Error& e) {
    throw io_error("create", path, e.error_number());
  }
  AtomicFile file(folder, p.filename().string(), nullptr, tag);
  file.write(data, size);
  file.commit(sync);
}

void write_text_file(const std::string& path, const std::string& text, bool sync) {
  write_file_replacing(path, reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), {}, sync);
}

// ---------------------------------------------------------------- identity

std::optional<FileId> file_id(const std::string& path) {
  platform::FileInfo info;
  if (!platform::info(path, info, true)) return std::nullopt;
  return FileId{info.device, info.id};
}

namespace {

void collect_file_ids(int fd, int depth, std::vector<FileId>& out) {
  std::vector<std::string> folders;
  for_each_entry(fd, [&](const char* name, bool) {
    platform::FileInfo info;
    if (!platform::info_at(fd, name, info)) return;
    if (info.type == platform::FileType::Regular) {
      out.push_back(FileId{info.device, info.id});
    } else if (info.type == platform::FileType::Folder && depth > 0) {
      folders.emplace_back(name);
    }
  });
  for (const std::string& name : folders) {
    const int sub = platform::open_folder_at(fd, name);
    if (sub < 0) continue;
    collect_file_ids(sub, depth - 1, out);
    platform::close(sub);
  }
}

// What is at a name, for a refusal: "a symbolic link", "a FIFO", ...
const char* kind_of(platform::FileType type) {
  switch (type) {
    case platform::FileType::Link: return "a symbolic link";
    case platform::FileType::Fifo: return "a FIFO";
    case platform::FileType::Folder: return "a folder";
    case platform::FileType::Socket: return "a socket";
    case platform::FileType::Device: return "a device";
    default: return "not a regular file";
  }
}

}  // namespace

std::vector<FileId> file_ids_below(const Folder& folder) {
  std::vector<FileId> out;
  collect_file_ids(folder.fd(), 4, out);
  return out;
}

// ---------------------------------------------------------------- reading below a folder

bool is_plain_relative(const std::string& name) {
  if (name.find('\0') != std::string::npos) return false;
  for (std::size_t at = 0;;) {
    const std::size_t slash = name.find('/', at);
    const std::string_view part = std::string_view(name).substr(at, slash == std::string::npos ? std::string::npos : slash - at);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string::npos) return true;
    at = slash + 1;
  }
}

int open_below(const Folder& folder, const std::string& name, bool missing_ok) {
  const std::string path = folder.file(name);
  auto refuse = [&](const std::string& why, int e = 0) -> Error { return Error("cannot read " + path + ": " + why, e); };
  if (!is_plain_relative(name)) {
    throw Error("cannot read " + name + " in " + folder.path() +
                ": not a plain name inside the folder (it is absolute or empty, or has an empty, \".\" or \"..\" part)");
  }
  std::vector<std::string> parts;
  for (std::size_t at = 0;;) {
    const std::size_t slash = name.find('/', at);
    parts.push_back(name.substr(at, slash == std::string::npos ? std::string::npos : slash - at));
    if (slash == std::string::npos) break;
    at = slash + 1;
  }
  // One component at a time from the folder's descriptor, none followed.
  int at_fd = folder.fd();
  auto close_at = [&] {
    if (at_fd != folder.fd()) platform::close(at_fd);
  };
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const bool last = i + 1 == parts.size();
    // What a refusal says is at the name: "a FIFO", or "pages/ is a FIFO".
    const std::string at = last ? std::string() : parts[i] + "/ is ";
    platform::FileInfo info;
    if (!platform::info_at(at_fd, parts[i], info)) {
      const int e = errno;
      close_at();
      if ((e == ENOENT || e == ENOTDIR) && missing_ok) return -1;
      throw refuse(reason(e), e);
    }
    if (info.type == platform::FileType::Link) {
      close_at();
      throw refuse(at + "a symbolic link, and links are not followed here");
    }
    if (last ? info.type != platform::FileType::Regular : info.type != platform::FileType::Folder) {
      close_at();
      throw refuse(last ? std::string("not a regular file (") + kind_of(info.type) + ")" : at + kind_of(info.type));
    }
    const int next = last ? platform::open_at(at_fd, parts[i]) : platform::open_folder_at(at_fd, parts[i]);
    const int e = errno;
    close_at();
    if (next < 0) {
      if (e == ELOOP) throw refuse(at + "a symbolic link, and links are not followed here", e);
      throw refuse(reason(e), e);
    }
    at_fd = next;
  }
  // Swapped for something else between the look and the open?
  platform::FileInfo info;
  if (!platform::info(at_fd, info) || info.type != platform::FileType::Regular) {
    platform::close(at_fd);
    throw refuse(std::string("not a regular file (") + kind_of(info.type) + ")");
  }
  return at_fd;
}

std::optional<std::vector<std::uint8_t>> read_below(const Folder& folder, const std::string& name, std::uint64_t limit,
                                                    bool missing_ok) {
  const int fd = open_below(folder, name, missing_ok);
  if (fd < 0) return std::nullopt;
  struct Closer {
    int fd;
    ~Closer() { platform::close(fd); }
  } closer{fd};
  const std::string path = folder.file(name);
  auto too_large = [&](const std::string& size) {
    return Error("cannot read " + path + ": it holds " + size + " bytes, more than the " + std::to_string(limit) +
                 " it can need here");
  };
  platform::FileInfo info;
  if (!platform::info(fd, info)) throw io_error("read", path, errno);
  const std::uint64_t size = info.size;
  if (size > limit) throw too_large(std::to_string(size));
  // One byte more than the size, to see a file that grew past the limit.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size) + 1);
  std::size_t got = 0;
  for (;;) {
    if (got == bytes.size()) {
      if (got > limit) throw too_large("more than " + std::to_string(limit));
      bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(limit + 1, 2 * static_cast<std::uint64_t>(got) + 4096)));
    }
    const std::int64_t n = platform::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw io_error("read", path, errno);
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > limit) throw too_large("more than " + std::to_string(limit));
  bytes.resize(got);
  return bytes;
}

// ---------------------------------------------------------------- CleanupList

CleanupList::Hold::Hold(CleanupList* list) : list_(list) {
  if (list_ == nullptr) return;
  // Counted in before looking at the flag, as the watcher sets the flag
  // before looking at the count: one of the two sees the other.
  list_->holders_.fetch_add(1);
  if (!list_->closed_.load()) return;
  list_->holders_.fetch_sub(1);
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));  // the process is ending
}

CleanupList::Hold::~Hold() {
  if (list_ != nullptr) list_->holders_.fetch_sub(1);
}

void CleanupList::close_for_exit() {
  closed_.store(true);
  while (holders_.load() != 0) std::this_thread::sleep_for(std::chrono::microseconds(100));
}

std::uint64_t CleanupList::add(Entry entry) {
  // This thread's shard: threads are spread over them as they first come.
  static std::atomic<std::size_t> threads{0};
  thread_local const std::size_t shard = threads.fetch_add(1) % kShards;
  const std::uint64_t id = next_id_.fetch_add(1) * kShards + shard;
  Shard& s = shards_[shard];
  std::lock_guard lock(s.mutex);
  s.entries.emplace(id, std::move(entry));
  return id;
}

std::uint64_t CleanupList::add_file_locked(int folder_fd, const std::string& name) {
  return add(Entry{folder_fd, name, -1});
}

std::uint64_t CleanupList::add_folder_locked(int parent_fd, const std::string& name, int own_fd) {
  return add(Entry{parent_fd, name, own_fd});
}

void CleanupList::remove_locked(std::uint64_t id) {
  Shard& s = shards_[id % kShards];
  std::lock_guard lock(s.mutex);
  s.entries.erase(id);
}

void CleanupList::delete_all_locked() noexcept {
  // Files first, then the folders (a scratch folder's files are in it).
  for (Shard& s : shards_) {
    std::lock_guard lock(s.mutex);
    for (const auto& [id, e] : s.entries) {
      if (e.own_fd < 0) platform::remove_at(e.parent_fd, e.name);
    }
  }
  for (Shard& s : shards_) {
    std::lock_guard lock(s.mutex);
    for (const auto& [id, e] : s.entries) {
      if (e.own_fd >= 0) delete_folder(e.parent_fd, e.name.c_str(), e.own_fd);
    }
    s.entries.clear();
  }
}

// ---------------------------------------------------------------- Folder

std::error_code make_folders(const std::string& path, bool sync, CleanupList* cleanup) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // The folders missing, deepest first: each one made needs its entry in
  // its parent on the disk (waited for without the hold).
  std::vector<fs::path> missing;
  {
    const CleanupList::Hold hold(cleanup);
    if (sync) {
      fs::path p = path_of(path).lexically_normal();
      if (!p.has_filename()) p = p.parent_path();  // "out/"
      for (; !p.empty() && p.has_relative_path(); p = p.parent_path()) {
        if (fs::symlink_status(p, ec).type() != fs::file_type::not_found) break;
        missing.push_back(p);
      }
    }
    ec.clear();
    fs::create_directories(path_of(path), ec);
  }
  for (const fs::path& made : missing) {
    const fs::path parent = made.has_parent_path() ? made.parent_path() : fs::path(".");
    const int parent_fd = platform::open_folder(parent.string(), true);
    if (parent_fd < 0) continue;  // not made after all: the caller's open tells why
    try {
      sync_to_disk(parent_fd, DiskSync::Entries, parent.string());
    } catch (...) {
      platform::close(parent_fd);
      throw;
    }
    platform::close(parent_fd);
  }
  return ec;
}

Folder Folder::open(const std::string& path, bool sync, CleanupList* cleanup) {
  make_folders(path, sync, cleanup);
  // An error here (a file in the way, no permission) shows in the open below.
  const int fd = platform::open_folder(path, false);
  if (fd < 0) {
    const int e = errno;
    platform::FileInfo info;
    if (platform::info(path, info, false) && info.type == platform::FileType::Link) {
      throw Error("cannot write to " + path + ": a symbolic link is in the way (it is not followed)");
    }
    if (e == ENOTDIR) throw Error("cannot write to " + path + ": not a folder");
    throw Error("cannot write to " + path + ": " + reason(e), e);
  }
  return Folder(fd, path);
}

Folder Folder::named(const std::string& path) {
  const int fd = platform::open_folder(path, true);
  if (fd < 0) {
    const int e = errno;
    throw Error("cannot write to " + path + ": " + reason(e), e);
  }
  return Folder(fd, path);
}

Folder Folder::to_read(const std::string& path) {
  const int fd = platform::open_folder(path, true);
  if (fd < 0) {
    const int e = errno;
    if (e == ENOTDIR) throw Error("cannot read " + path + ": not a folder", e);
    throw io_error("read", path, e);
  }
  return Folder(fd, path);
}

std::vector<std::string> Folder::names() const {
  std::vector<std::string> out;
  if (!for_each_entry(fd_, [&](const char* name, bool) { out.emplace_back(name); })) {
    throw io_error("read", path_, errno);
  }
  return out;
}

Folder::Folder(Folder&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) { other.fd_ = -1; }

Folder& Folder::operator=(Folder&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) platform::close(fd_);
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
  }
  return *this;
}

Folder::~Folder() {
  if (fd_ >= 0) platform::close(fd_);
}

void Folder::lock() {
  if (platform::lock(fd_)) return;
  // No locks on this file system: go on unlocked rather than not at all.
  if (errno == ENOLCK || errno == EOPNOTSUPP) return;
  const int e = errno;
  throw Error("cannot lock " + path_ + ": " + reason(e), e);
}

void Folder::remove_leftovers() {
  std::vector<std::pair<std::string, bool>> found;  // name, is a folder
  for_each_entry(fd_, [&](const char* name, bool is_folder) {
    if (starts_with_work_prefix(name)) found.emplace_back(name, is_folder);
  });
  for (const auto& [name, is_folder] : found) {
    if (!is_folder && platform::remove_at(fd_, name)) continue;
    const int own = platform::open_folder_at(fd_, name);
    if (own < 0) {
      platform::remove_at(fd_, name);
      continue;
    }
    delete_folder(fd_, name.c_str(), own);
    platform::close(own);
  }
}

// ---------------------------------------------------------------- AtomicFile

AtomicFile::AtomicFile(const Folder& folder, std::string name, CleanupList* cleanup, const std::string& tag)
    : folder_(&folder), cleanup_(cleanup), name_(std::move(name)) {
  for (int tries = 0; fd_ < 0; ++tries) {
    temp_ = std::string(kWorkPrefix) + tag + random_tag() + "-" + name_;
    const CleanupList::Hold hold(cleanup_);
    fd_ = platform::create_at(folder.fd(), temp_);
    if (fd_ < 0) {
      const int e = errno;
      if (e == EEXIST && tries < 100) continue;
      throw Error("cannot create " + folder.file(name_) + ": " + reason(e), e);
    }
    if (cleanup_) {
      try {
        id_ = cleanup_->add_file_locked(folder.fd(), temp_);
      } catch (...) {
        platform::close(fd_);
        fd_ = -1;
        platform::remove_at(folder.fd(), temp_);
        throw;
      }
    }
  }
}

AtomicFile::AtomicFile(AtomicFile&& o) noexcept
    : folder_(o.folder_),
      cleanup_(o.cleanup_),
      name_(std::move(o.name_)),
      temp_(std::move(o.temp_)),
      id_(o.id_),
      fd_(o.fd_),
      stream_(o.stream_),
      size_(o.size_),
      streamed_(o.streamed_),
      finished_(o.finished_),
      data_synced_(o.data_synced_),
      placed_(o.placed_) {
  o.id_ = 0;
  o.fd_ = -1;
  o.stream_ = nullptr;
  o.placed_ = true;  // nothing left for the moved-from object to remove
}

AtomicFile::~AtomicFile() { drop(); }

void AtomicFile::close_fd() noexcept {
  if (stream_ != nullptr) std::fclose(stream_);
  else if (fd_ >= 0) platform::close(fd_);
  stream_ = nullptr;
  fd_ = -1;
}

void AtomicFile::drop() noexcept {
  close_fd();
  if (placed_ || folder_ == nullptr) return;
  const CleanupList::Hold hold(cleanup_);
  platform::remove_at(folder_->fd(), temp_);
  if (cleanup_ && id_) cleanup_->remove_locked(id_);
  id_ = 0;
  placed_ = true;
}

void AtomicFile::fail(const std::string& what, int error) {
  drop();
  throw Error("cannot " + what + " " + path() + ": " + reason(error), error);
}

std::FILE* AtomicFile::stream() {
  if (stream_ == nullptr && fd_ >= 0) {
    stream_ = platform::open_stream(fd_);
    if (stream_ == nullptr) fail("write", errno);
    streamed_ = true;
  }
  return stream_;
}

void AtomicFile::write(const void* data, std::size_t n) {
  if (finished_ || fd_ < 0) throw Error("cannot write " + path() + ": the file is closed");
  if (stream_ != nullptr && std::fflush(stream_) != 0) fail("write", errno);
  const auto* p = static_cast<const std::uint8_t*>(data);
  while (n > 0) {
    const std::int64_t got = platform::write(fd_, p, n);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) fail("write", got < 0 ? errno : ENOSPC);
    p += got;
    n -= static_cast<std::size_t>(got);
    size_ += static_cast<std::uint64_t>(got);
  }
}

void AtomicFile::finish(bool durable) {
  if (finished_) return;
  if (fd_ < 0) throw Error("cannot write " + path() + ": the file is closed");
  if (stream_ != nullptr && std::fflush(stream_) != 0) fail("write", errno);
  if (durable) {
    try {
      sync_to_disk(fd_, DiskSync::FileData, path());
    } catch (...) {
      drop();
      throw;
    }
    data_synced_ = true;
  }
  // The file was made empty; written only by write(), its size is the
  // bytes written, with no call to ask it.
  if (streamed_) {
    platform::FileInfo info;
    if (platform::info(fd_, info)) size_ = info.size;
  }
  int e = 0;
  if (stream_ != nullptr) {
    if (std::fclose(stream_) != 0) e = errno;
  } else if (platform::close(fd_) != 0 && errno != EINTR) {
    e = errno;
  }
  stream_ = nullptr;
  fd_ = -1;
  if (e != 0) fail("write", e);
  finished_ = true;
}

void AtomicFile::commit(bool sync) {
  // One file: its own data are synced, not the whole file system's.
  finish(sync);
  const Folder& folder = *folder_;
  FileSet one(cleanup_, false);
  one.add(std::move(*this));
  one.commit();
  if (sync) sync_to_disk(folder.fd(), DiskSync::Entries, folder.path());
}

// ---------------------------------------------------------------- FileSet

void FileSet::add(AtomicFile&& file) {
  file.finish();
  order_.push_back(static_cast<int>(files_.size()));
  files_.push_back(std::move(file));
}

void FileSet::add_move(const Folder& from, std::string from_name, const Folder& to, std::string name) {
  order_.push_back(-1 - static_cast<int>(moves_.size()));
  platform::FileInfo info;
  const std::uint64_t size = platform::info_at(from.fd(), from_name, info) ? info.size : 0;
  moves_.push_back(Move{&from, std::move(from_name), &to, std::move(name), size});
}

std::uint64_t FileSet::size_of(const std::string& name) const {
  // The last file of a name is the one that stays.
  for (auto i = order_.rbegin(); i != order_.rend(); ++i) {
    if (*i >= 0) {
      const AtomicFile& f = files_[static_cast<std::size_t>(*i)];
      if (f.name_ == name) return f.size_;
    } else {
      const Move& m = moves_[static_cast<std::size_t>(-1 - *i)];
      if (m.name == name) return m.size;
    }
  }
  return 0;
}

bool FileSet::has(const std::string& name) const {
  for (const AtomicFile& f : files_) {
    if (f.name_ == name) return true;
  }
  for (const Move& m : moves_) {
    if (m.name == name) return true;
  }
  return false;
}

// Each file system the files lie in, once. Done before the commit takes the
// cleanup list's lock, which other jobs need to make their files.
void FileSet::sync_data() const {
  std::vector<const Folder*> folders;                // each looked at once
  std::vector<std::pair<std::uint64_t, int>> seen;  // device, a folder's descriptor on it
  auto note = [&](const Folder& folder) {
    if (std::find(folders.begin(), folders.end(), &folder) != folders.end()) return;
    folders.push_back(&folder);
    platform::FileInfo info;
    if (!platform::info(folder.fd(), info)) {
      const int e = errno;
      throw Error("cannot write " + folder.path() + ": " + reason(e), e);
    }
    for (const auto& [dev, fd] : seen) {
      if (dev == info.device) return;
    }
    seen.emplace_back(info.device, folder.fd());
    sync_to_disk(folder.fd(), DiskSync::FileSystem, folder.path());
  };
  for (const AtomicFile& f : files_) {
    if (!f.data_synced_) note(*f.folder_);
  }
  for (const Move& m : moves_) note(*m.from);
}

// Each folder that received a file, once.
void FileSet::sync_entries() const {
  std::vector<const Folder*> done;
  auto sync = [&](const Folder* folder) {
    if (std::find(done.begin(), done.end(), folder) != done.end()) return;
    done.push_back(folder);
    sync_to_disk(folder->fd(), DiskSync::Entries, folder->path());
  };
  for (const AtomicFile& f : files_) sync(f.folder_);
  for (const Move& m : moves_) sync(m.to);
}

void FileSet::commit() {
  if (sync_) sync_data();
  {
    const CleanupList::Hold hold(cleanup_);
    rename_all();
  }
  if (sync_) sync_entries();
  files_.clear();
  moves_.clear();
  order_.clear();
}

void FileSet::rename_all() {
  // A folder that receives many files is read once: a name it does not hold
  // needs no call of its own; one it holds is looked at as below. Few files
  // are each looked at directly.
  constexpr std::size_t kReadFolderFrom = 8;
  struct Listing {
    const Folder* folder;
    std::unordered_set<std::string> names;
  };
  std::vector<Listing> listings;
  {
    std::vector<std::pair<const Folder*, std::size_t>> counts;
    auto count = [&](const Folder* folder) {
      for (auto& [f, n] : counts) {
        if (f == folder) {
          ++n;
          return;
        }
      }
      counts.emplace_back(folder, 1);
    };
    for (const AtomicFile& f : files_) count(f.folder_);
    for (const Move& m : moves_) count(m.to);
    for (const auto& [folder, n] : counts) {
      if (n < kReadFolderFrom) continue;
      std::vector<platform::Entry> found;
      if (!platform::entries(folder->fd(), found)) continue;
      Listing l{folder, {}};
      for (platform::Entry& e : found) l.names.insert(std::move(e.name));
      listings.push_back(std::move(l));
    }
  }
  auto check = [&listings](const Folder& to, const std::string& name) {
    for (const Listing& l : listings) {
      if (l.folder == &to && l.names.count(name) == 0) return;  // nothing in the way
    }
    platform::FileInfo info;
    if (!platform::info_at(to.fd(), name, info)) {
      if (errno == ENOENT) return;
      {
        const int e = errno;
        throw Error("cannot write " + to.file(name) + ": " + reason(e), e);
      }
    }
    if (info.type == platform::FileType::Regular) return;
    const char* what = info.type == platform::FileType::Other ? "a device" : kind_of(info.type);
    throw Error("cannot write " + to.file(name) + ": " + what + " is in the way (it is left as it is)");
  };
  for (const AtomicFile& f : files_) check(*f.folder_, f.name_);
  for (const Move& m : moves_) check(*m.to, m.name);

  for (int i : order_) {
    if (i >= 0) {
      AtomicFile& f = files_[static_cast<std::size_t>(i)];
      if (!platform::rename_at(f.folder_->fd(), f.temp_, f.folder_->fd(), f.name_)) {
        {
          const int e = errno;
          throw Error("cannot write " + f.path() + ": " + reason(e), e);
        }
      }
      if (cleanup_ && f.id_) cleanup_->remove_locked(f.id_);
      f.id_ = 0;
      f.placed_ = true;
    } else {
      const Move& m = moves_[static_cast<std::size_t>(-1 - i)];
      if (!platform::rename_at(m.from->fd(), m.from_name, m.to->fd(), m.name)) {
        {
          const int e = errno;
          throw Error("cannot write " + m.to->file(m.name) + ": " + reason(e), e);
        }
      }
    }
  }
}

// ---------------------------------------------------------------- ScratchFolder

ScratchFolder::ScratchFolder(const Folder& parent, CleanupList* cleanup) : parent_(parent), cleanup_(cleanup) {
  for (int tries = 0;; ++tries) {
    name_ = std::string(kWorkPrefix) + random_tag();
    const CleanupList::Hold hold(cleanup_);
    if (!platform::make_folder_at(parent.fd(), name_)) {
      const int e = errno;
      if (e == EEXIST && tries < 100) continue;
      throw Error("cannot make a working folder in " + parent.path() + ": " + reason(e), e);
    }
    const int fd = platform::open_folder_at(parent.fd(), name_);
    if (fd < 0) {
      const int e = errno;
      platform::remove_folder_at(parent.fd(), name_);
      throw Error("cannot make a working folder in " + parent.path() + ": " + reason(e), e);
    }
    // Memory may run out from here on (names, the list's entry): then the
    // folder just made goes again.
    try {
      path_ = parent.file(name_);
      folder_ = Folder(fd, path_);
      if (cleanup_) id_ = cleanup_->add_folder_locked(parent.fd(), name_, fd);
    } catch (...) {
      if (folder_.fd() < 0) platform::close(fd);
      platform::remove_folder_at(parent.fd(), name_);
      throw;
    }
    return;
  }
}

ScratchFolder::~ScratchFolder() {
  const CleanupList::Hold hold(cleanup_);
  delete_folder(parent_.fd(), name_.c_str(), folder_.fd());
  if (cleanup_ && id_) cleanup_->remove_locked(id_);
}

}  // namespace kit
