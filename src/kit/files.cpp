/*
 * Writes files whole or not at all under their final name, writes plain text in place, hashes
 * files and keeps temporary folders. The functions share no state. Each one saves errno before any
 * cleanup call can change it, then throws with the saved value.
 */
#include "kit/files.hpp"

#include <fcntl.h>
#include <nettle/sha2.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "kit/error.hpp"
#include "picture/file_io.hpp"

namespace kit {

std::string writer_tag() {
  return std::to_string(::getpid()) + "-" + std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id()));
}

void write_file_replacing(const std::string& path, const std::uint8_t* data, std::size_t size,
                          const std::string& tag) {
  // A name no other writer uses at the same time: the process and the
  // thread, and a retry with another number when it exists all the same
  // (left behind by a writer that was stopped).
  const std::string writer = tag.empty() ? writer_tag() : tag;
  int fd = -1;
  std::string temporary;
  const std::size_t slash = path.find_last_of('/');
  // The slash stays with the folder: "out/a.png" gives "out/" and "a.png", and a first temporary
  // "out/.a.png.TAG-0.tmp". A bare name gives an empty folder, thus the current one.
  const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temporary = folder + "." + base + "." + writer + "-" + std::to_string(attempt) + ".tmp";
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    // Only a name already taken is worth another number; any other error would come back each
    // time.
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) throw io_error("create", path, errno);
  // The error is taken by value, so errno is read before close and unlink run.
  auto fail = [&](int error) {
    ::close(fd);
    ::unlink(temporary.c_str());
    throw io_error("write", path, error);
  };
  if (!cel::write_fully(fd, data, size)) fail(errno);
  if (::close(fd) != 0) {
    const int saved = errno;
    ::unlink(temporary.c_str());
    throw io_error("write", path, saved);
  }
  // Both names are in one folder, so the rename stays on one file system and replaces the old file
  // in a single step.
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const int saved = errno;
    ::unlink(temporary.c_str());
    throw io_error("write", path, saved);
  }
}

// Truncates the file at once, so the earlier content is gone even when the write fails; a failure
// after opening removes the file.
void write_text_file(const std::string& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) throw io_error("create", path, errno);
  if (!cel::write_fully(fd, text.data(), text.size())) {
    const int saved = errno;
    ::close(fd);
    std::remove(path.c_str());
    throw io_error("write", path, saved);
  }
  if (::close(fd) != 0) {
    const int saved = errno;
    std::remove(path.c_str());
    throw io_error("write", path, saved);
  }
}

FileDigest digest_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw io_error("read", path, errno);
  sha256_ctx ctx;
  sha256_init(&ctx);
  FileDigest digest;
  std::vector<std::uint8_t> block(1u << 16);
  for (;;) {
    const std::size_t n = cel::read_fully(fd, block.data(), block.size());
    // A short block is an error only if errno is set; with errno 0 it is the end of the file.
    if (n < block.size() && errno != 0) {
      const int saved = errno;
      ::close(fd);
      throw io_error("read", path, saved);
    }
    // Reached when the size is a multiple of 65536, zero included: an empty file gets size 0 and
    // the digest of no bytes. A file of 70000 bytes ends below instead, after blocks of 65536 and
    // 4464.
    if (n == 0) break;
    sha256_update(&ctx, n, block.data());
    digest.size += static_cast<std::uint64_t>(n);
    if (n < block.size()) break;
  }
  ::close(fd);
  std::uint8_t sum[SHA256_DIGEST_SIZE];
  sha256_digest(&ctx, SHA256_DIGEST_SIZE, sum);
  static constexpr char kHex[] = "0123456789abcdef";
  for (std::uint8_t b : sum) {
    // High half first: byte 0xa7 becomes "a7".
    digest.sha256.push_back(kHex[b >> 4]);
    digest.sha256.push_back(kHex[b & 15]);
  }
  return digest;
}

ScratchFolder::ScratchFolder(const std::string& parent) {
  std::string pattern = parent + "/.celkit-XXXXXX";
  // mkdtemp writes the chosen name over the X's, so it needs a writable buffer ending in a zero
  // byte.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (::mkdtemp(buf.data()) == nullptr) {
    const int saved = errno;
    throw Error("cannot make a working folder in " + parent + ": " + std::strerror(saved), saved);
  }
  path_ = buf.data();
}

ScratchFolder::~ScratchFolder() {
  std::error_code ec;
  // The error_code form reports failure without throwing a filesystem error out of the destructor;
  // the result is ignored.
  std::filesystem::remove_all(path_, ec);
}

}  // namespace kit
