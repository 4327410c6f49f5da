// Small file-system helpers shared by celkit's writers; failures throw
// kit::Error naming the file and the system's reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kit {

// What an input file is, to tell later whether the same bytes were exported:
// its size and its SHA-256 digest (64 lower-case hex digits), read in one pass.
struct FileDigest {
  std::uint64_t size = 0;
  std::string sha256;
};
FileDigest digest_file(const std::string& path);

// Writes the bytes as the file at `path`: under a fresh temporary name in
// the same folder (created exclusively, so never through a link), renamed
// over `path` once complete. A failure removes the temporary file and leaves
// what was at `path` as it was. Four system calls: create, write, close,
// rename. `tag` (from writer_tag(), made once by a writer of many files)
// saves asking the system for the process number every time.
void write_file_replacing(const std::string& path, const std::uint8_t* data, std::size_t size,
                          const std::string& tag = {});
// The process and the calling thread, as the temporary names above use them.
std::string writer_tag();

// Writes the text to the file (created or truncated).
void write_text_file(const std::string& path, const std::string& text);

// A fresh, empty folder inside `parent`, removed with its content when the
// object goes.
class ScratchFolder {
 public:
  explicit ScratchFolder(const std::string& parent);
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace kit
