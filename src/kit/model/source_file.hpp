// A data file as celkit takes it in: opened once, without waiting on a FIFO
// or device at the name, refused unless it is a regular file, and read
// whole once, with a bound. Everything done with the file afterwards — the
// conversion, the texture pages, the digest in the manifest, import's
// comparison — works on these bytes, so the digest always describes the
// bytes that were converted, whatever happens to the name meanwhile (another
// version renamed over it, the file rewritten in place).
//
// The bound is far above what any layout can address (the largest data
// files of the benchmark set, each filled to what its layout holds, are
// about 1.3 MB), and it keeps a sparse or endless file from being read.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kit/io/files.hpp"

namespace kit {

class SourceFile {
 public:
  // The most bytes a data file may hold to be read.
  static constexpr std::uint64_t kMaxSize = std::uint64_t{64} << 20;

  // Opens the file at `path` and learns its size; reads nothing yet.
  // Throws kit::Error whose text is the reason alone, in the system's words
  // ("No such file or directory", "Is a directory", "not a regular file (a
  // FIFO)"), so that callers put the path before it as they name inputs.
  static SourceFile open(const std::string& path);
  // open() and read().
  static SourceFile read_whole(const std::string& path);
  // Bytes made in memory (a data file not yet written), read already;
  // `path` names them in messages and manifests.
  static SourceFile held(std::string path, std::vector<std::uint8_t> bytes);

  SourceFile(SourceFile&& other) noexcept;
  SourceFile& operator=(SourceFile&& other) noexcept;
  SourceFile(const SourceFile&) = delete;
  SourceFile& operator=(const SourceFile&) = delete;
  ~SourceFile();

  const std::string& path() const { return path_; }
  // The size the file had when it was opened; after read(), the bytes read.
  std::uint64_t size() const { return size_; }

  // Reads the file whole (once: later calls do nothing) and closes it.
  // Throws kit::Error (the reason alone) when it cannot be read or is
  // larger than kMaxSize. A file that shrinks meanwhile gives the bytes it
  // still had; one that grows, the size it had when opened.
  void read();
  bool is_read() const { return fd_ < 0; }
  // The bytes read (empty before read()).
  const std::vector<std::uint8_t>& bytes() const { return *bytes_; }
  // Size and SHA-256 of exactly bytes(), taken on the first call.
  const FileDigest& digest() const;

 private:
  SourceFile(std::string path, int fd, std::uint64_t size);

  std::string path_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
  std::shared_ptr<std::vector<std::uint8_t>> bytes_;
  mutable std::shared_ptr<FileDigest> digest_;
};

}  // namespace kit
