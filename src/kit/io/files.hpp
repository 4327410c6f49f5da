// How celkit puts files on disk, so that nothing is lost or half-written:
//
// - Every file is written under a temporary name in the folder it belongs
//   to (".celkit-XXXXXX-NAME", made with O_EXCL and O_NOFOLLOW, so it is
//   always a fresh file of our own) and renamed over its name only when it
//   is whole. A rename replaces a directory entry and never writes through
//   it: a link at the name is not followed, a hard link's other names keep
//   the old content.
// - The files of one input are renamed together at the end (FileSet), so a
//   failed or interrupted export leaves the old files as they were. Before
//   renaming anything, every name is checked: something that is not a
//   regular file in the way (a symbolic link, FIFO, device, socket or
//   folder) is left alone and fails the commit.
// - An output folder is locked while one run writes it (flock on the folder
//   itself); a second run into it waits. Holding the lock, a run removes
//   what an earlier, killed run left there (every ".celkit-" entry).
// - What is put in place survives a power cut (unless the caller asks for
//   no syncing): the data of an input's files reach the disk before any of
//   them is renamed, and the folder's entries after the renames, so that
//   after a crash every name holds either its old file or its whole new one.
//   Every call that asks the system for this is made by sync_to_disk.
// - Every temporary file and scratch folder in existence is listed in a
//   CleanupList; on SIGINT or SIGTERM the signal watcher removes them all
//   (signals.hpp). Creations and commits hold the list (many threads at
//   once, each for its own files), and the watcher waits for them to let go
//   and keeps them out, so it never misses a file and never cuts a commit
//   in half.
//
// Failures throw kit::Error naming the file and the system's reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <array>
#include <atomic>
#include <compare>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "kit/io/byte_sink.hpp"
#include "kit/io/error.hpp"

namespace kit {

// Temporaries and scratch folders that exist at the moment, removed at once
// when the run is interrupted. Thread-safe.
// What sync_to_disk puts on the disk.
enum class DiskSync {
  FileData,    // the data of the file open on fd (and the size it needs to read them)
  FileSystem,  // everything written to the file system that holds fd
  Entries,     // the entries of the folder open on fd (names made, renamed or removed)
};
// The one place where celkit waits for the disk. Throws kit::Error naming
// `path` when the system reports that the data did not reach it.
void sync_to_disk(int fd, DiskSync what, const std::string& path);

class CleanupList {
 public:
  CleanupList() = default;
  CleanupList(const CleanupList&) = delete;
  CleanupList& operator=(const CleanupList&) = delete;

  // Held while a file or folder is created and registered, while one is
  // removed and while a set of files is renamed into place. Any number of
  // threads hold it at once, each for its own files; the signal watcher
  // closes it (close_for_exit), waiting for those inside to leave, and a
  // thread that comes after waits for the end of the process. Null
  // `list`: holds nothing.
  class Hold {
   public:
    explicit Hold(CleanupList* list);
    ~Hold();
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    CleanupList* list_;
  };

  // With a Hold. `folder_fd` stays open while the entry is listed.
  std::uint64_t add_file_locked(int folder_fd, const std::string& name);
  // A scratch folder `name` in `parent_fd`; its own descriptor `own_fd`
  // is used to empty it.
  std::uint64_t add_folder_locked(int parent_fd, const std::string& name, int own_fd);
  void remove_locked(std::uint64_t id);

  // For the signal watcher: waits until no thread holds the list, and keeps
  // every thread out from then on (the process is about to end).
  void close_for_exit();
  // After close_for_exit: deletes every listed file and folder, a scratch
  // folder with the folders below it: one new descriptor a level of those,
  // none other.
  void delete_all_locked() noexcept;

 private:
  struct Entry {
    int parent_fd;
    std::string name;
    int own_fd;  // -1 for a file
  };
  // The entries in shards, each thread adding to its own (an entry's id
  // tells its shard), so that threads making files side by side seldom
  // wait for each other.
  static constexpr std::size_t kShards = 16;
  struct Shard {
    std::mutex mutex;
    std::map<std::uint64_t, Entry> entries;
  };
  std::uint64_t add(Entry entry);

  std::atomic<int> holders_{0};
  std::atomic<bool> closed_{false};
  std::atomic<std::uint64_t> next_id_{1};
  std::array<Shard, kShards> shards_;
};

// Makes the folder at `path` and its missing parents, as
// std::filesystem::create_directories; with `sync`, the entry of each one
// made is put on the disk in its parent. With `cleanup`, the folders are
// made with a hold of it, as files are: once an interruption has cleaned
// up, none is made (nor a parent, which could bring back a scratch folder
// just removed).
std::error_code make_folders(const std::string& path, bool sync, CleanupList* cleanup = nullptr);

// An open folder, held by its descriptor so that files are made in it and
// nowhere else, whatever happens to its path meanwhile.
class Folder {
 public:
  // Opens the folder at `path`, making it (and its parents) when missing.
  // A symbolic link at its last component is refused rather than followed.
  // With `sync`, the folder of each folder made holds its entry on the disk;
  // with `cleanup`, folders are made with a hold of it (make_folders).
  static Folder open(const std::string& path, bool sync = false, CleanupList* cleanup = nullptr);
  // Opens an existing folder a user named, following links to it.
  static Folder named(const std::string& path);
  // The same, for a folder to be read (its failures say "cannot read").
  static Folder to_read(const std::string& path);
  Folder() = default;  // holds no folder
  Folder(Folder&& other) noexcept;
  Folder& operator=(Folder&& other) noexcept;
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  ~Folder();

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  // Path of an entry, for messages and for code that opens files by name.
  std::string file(const std::string& name) const { return path_ + "/" + name; }

  // Takes the folder's exclusive lock, waiting while another process holds
  // it; released when the Folder is closed.
  void lock();
  // Removes every entry whose name begins with ".celkit-": what an earlier
  // run left when it was killed. Only with the lock held.
  void remove_leftovers();

  // The names of its entries (but "." and ".."), in no particular order.
  std::vector<std::string> names() const;

 private:
  friend class ScratchFolder;
  Folder(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::string path_;
};

// A file written under a temporary name in its folder and put in place
// whole. Movable, so that finished files can wait in a FileSet. As a
// ByteSink, what an encoder writes goes into the temporary.
class AtomicFile final : public ByteSink {
 public:
  // Creates the temporary for `name` in `folder` (which must outlive this).
  AtomicFile(const Folder& folder, std::string name, CleanupList* cleanup, const std::string& tag = {});
  AtomicFile(AtomicFile&& other) noexcept;
  AtomicFile& operator=(AtomicFile&&) = delete;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  // A temporary not put in place is removed.
  ~AtomicFile() override;

  const std::string& name() const { return name_; }
  std::string path() const { return folder_->file(name_); }
  // The open temporary, for code that writes it itself (until finish).
  int fd() const { return fd_; }
  // The same as a stdio stream (made on the first call; it owns fd()).
  std::FILE* stream();

  // Writes all n bytes at the end of what was written so far.
  void write(const void* data, std::size_t n) override;
  // Writing is done: flushes (with its data synced to the disk when
  // `durable`, which a FileSet then need not sync again) and closes.
  void finish(bool durable = false);
  void close() override { finish(); }
  std::string sink_name() const override { return path(); }
  // finish() if needed, then puts the file in place on its own: with
  // `sync`, its data reach the disk before the rename and its folder's
  // entry after it.
  void commit(bool sync = true);

 private:
  friend class FileSet;
  [[noreturn]] void fail(const std::string& what, int error);
  void close_fd() noexcept;
  void drop() noexcept;

  const Folder* folder_ = nullptr;
  CleanupList* cleanup_ = nullptr;
  std::string name_;
  std::string temp_;
  std::uint64_t id_ = 0;  // in cleanup_, 0 when not listed
  int fd_ = -1;
  std::FILE* stream_ = nullptr;
  std::uint64_t size_ = 0;  // the bytes written by write(); the file's size once finished
  bool streamed_ = false;   // written through stream() too: its size is asked of the file
  bool finished_ = false;
  bool data_synced_ = false;  // finished with `durable`
  bool placed_ = false;
};

// The files of one input: finished temporaries (and files made elsewhere in
// the same file system, such as a scratch folder's pictures) put in place
// together by commit(), in the order they were added.
class FileSet {
 public:
  // `sync`: commit() makes the files survive a power cut (one syncfs of
  // each file system they lie in before the renames, unless every file was
  // finished durable, then the folders that receive them); without, they
  // survive a killed process only.
  explicit FileSet(CleanupList* cleanup, bool sync = true) : cleanup_(cleanup), sync_(sync) {}
  // A finished file.
  void add(AtomicFile&& file);
  // The file `from_name` of folder `from`, to become `name` in folder `to`.
  void add_move(const Folder& from, std::string from_name, const Folder& to, std::string name);
  bool has(const std::string& name) const;
  // Size in bytes of the file to become `name` (0 when there is none).
  std::uint64_t size_of(const std::string& name) const;

  // Checks every name first; then renames. A name held by anything other
  // than a regular file fails the commit before anything is renamed.
  void commit();

 private:
  struct Move {
    const Folder* from;
    std::string from_name;
    const Folder* to;
    std::string name;
    std::uint64_t size;
  };
  void sync_data() const;
  void rename_all();
  void sync_entries() const;

  CleanupList* cleanup_;
  bool sync_ = true;
  std::vector<AtomicFile> files_;
  std::vector<Move> moves_;
  std::vector<int> order_;  // >= 0: files_[i]; < 0: moves_[-1 - i]
};

// A fresh, empty folder ".celkit-XXXXXX" inside `parent` for work files,
// removed with its content when the object goes.
class ScratchFolder {
 public:
  ScratchFolder(const Folder& parent, CleanupList* cleanup);
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::string& path() const { return path_; }
  const Folder& folder() const { return folder_; }

 private:
  const Folder& parent_;
  CleanupList* cleanup_;
  std::string name_;
  std::string path_;
  Folder folder_;
  std::uint64_t id_ = 0;
};

// Writes the bytes as the file at `path` (its folder must exist): a
// temporary in that folder, renamed over the name when it is complete. A
// failure removes the temporary and leaves what was at `path` as it was.
// `tag` (from writer_tag(), made once by a writer of many files) is put in
// the temporary's name. With `sync` the file survives a power cut: its data
// reach the disk before the rename, the folder's entry after it.
void write_file_replacing(const std::string& path, const std::uint8_t* data, std::size_t size,
                          const std::string& tag = {}, bool sync = true);
// A short random name part for one writer's temporaries.
std::string writer_tag();
void write_text_file(const std::string& path, const std::string& text, bool sync = true);

// What an input file is, to tell later whether the same bytes were exported:
// its size and its SHA-256 digest (64 lower-case hex digits), taken of the
// bytes read (SourceFile, in the model).
struct FileDigest {
  std::uint64_t size = 0;
  std::string sha256;
};

// ---------------------------------------------------------------- identity

// What tells one file from another whatever names lead to it: its device
// and inode.
struct FileId {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  friend bool operator==(const FileId&, const FileId&) = default;
  friend auto operator<=>(const FileId&, const FileId&) = default;
};
// The file at `path`, through links; nothing when no file is there.
std::optional<FileId> file_id(const std::string& path);
// The regular files of `folder` and of the folders below it (to a depth of
// four; links are not followed).
std::vector<FileId> file_ids_below(const Folder& folder);

// ---------------------------------------------------------------- reading below a folder

// A plain relative path below a folder: components separated by '/', none
// of them empty, "." or "..", so not absolute either.
bool is_plain_relative(const std::string& name);

// Opens the file `name` below `folder` for reading and nothing else:
// `name` is a plain relative path ("a.png", "pages/b.png"; not absolute,
// no empty, "." or ".." component), no component of it is followed when it
// is a symbolic link, and only a regular file at its end is opened (a FIFO,
// device or socket is refused before it is opened, and the file is opened
// without waiting, so one swapped in meanwhile cannot block). Returns the
// descriptor; -1 when `missing_ok` and nothing is at the name. Throws
// kit::Error "cannot read FOLDER/NAME: why".
int open_below(const Folder& folder, const std::string& name, bool missing_ok = false);

// The whole file `name` below `folder`, opened as open_below does; one
// that holds more than `limit` bytes is refused before it is read (and a
// file that grows meanwhile, when the limit is passed). Nothing when
// `missing_ok` and nothing is at the name.
std::optional<std::vector<std::uint8_t>> read_below(const Folder& folder, const std::string& name, std::uint64_t limit,
                                                    bool missing_ok = false);

// The prefix of every name celkit makes for its own use in an output folder.
inline constexpr const char* kWorkPrefix = ".celkit-";

// The path of a name, which inside the programs is UTF-8 on every system.
// (std::filesystem takes a std::string in the C library's character set,
// which on Windows is not UTF-8; its string() gives UTF-8 there.) Every
// path made from a name goes through this.
inline std::filesystem::path path_of(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}


}  // namespace kit
