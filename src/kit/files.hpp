// Small file-system helpers shared by celkit's writers; failures throw
// kit::Error naming the file and the system's reason.
#pragma once

#include <string>

namespace kit {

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
