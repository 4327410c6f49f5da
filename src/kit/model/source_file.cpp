/*
 * Takes a file from its name to bytes in memory. open() checks it and keeps the descriptor, read()
 * fills the buffer and closes it, and digest() hashes the buffer. A negative fd_ doubles as the
 * sign that reading is over, which is how held() starts. Ask for the digest only after read(): the
 * first result is kept, even one taken of an empty buffer.
 */
#include "kit/model/source_file.hpp"

#include <cerrno>
#include <cstring>

#include "kit/io/error.hpp"
#include "kit/io/sha256.hpp"
#include "platform/files.hpp"

namespace kit {

namespace {

std::string size_text(std::uint64_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

}  // namespace

SourceFile::SourceFile(std::string path, int fd, std::uint64_t size)
    : path_(std::move(path)), fd_(fd), size_(size), bytes_(std::make_shared<std::vector<std::uint8_t>>()) {}

SourceFile::SourceFile(SourceFile&& other) noexcept
    : path_(std::move(other.path_)),
      fd_(other.fd_),
      size_(other.size_),
      bytes_(std::move(other.bytes_)),
      digest_(std::move(other.digest_)) {
  // Gives up the descriptor, so that the other's destructor does not close it. Its bytes_ is null
  // from here on, so bytes() and digest() must not be called on it.
  other.fd_ = -1;
}

SourceFile& SourceFile::operator=(SourceFile&& other) noexcept {
  if (this != &other) {
    // The old descriptor would leak if it were overwritten unclosed.
    if (fd_ >= 0) platform::close(fd_);
    path_ = std::move(other.path_);
    fd_ = other.fd_;
    size_ = other.size_;
    bytes_ = std::move(other.bytes_);
    digest_ = std::move(other.digest_);
    other.fd_ = -1;
  }
  return *this;
}

SourceFile::~SourceFile() {
  if (fd_ >= 0) platform::close(fd_);
}

SourceFile SourceFile::open(const std::string& path) {
  const int fd = platform::open_for_reading(path);
  if (fd < 0) {
    const int e = errno;
    throw Error(reason(e), e);
  }
  platform::FileInfo info;
  if (!platform::info(fd, info)) {
    // Saved first, because close() may change errno.
    const int e = errno;
    platform::close(fd);
    throw Error(reason(e), e);
  }
  if (info.type != platform::FileType::Regular) {
    platform::close(fd);
    switch (info.type) {
      case platform::FileType::Folder: throw Error(std::strerror(EISDIR), EISDIR);
      case platform::FileType::Fifo: throw Error("not a regular file (a FIFO)");
      case platform::FileType::Socket: throw Error("not a regular file (a socket)");
      default: throw Error("not a regular file (a device)");
    }
  }
  return SourceFile(path, fd, info.size);
}

SourceFile SourceFile::read_whole(const std::string& path) {
  SourceFile f = open(path);
  f.read();
  return f;
}

SourceFile SourceFile::held(std::string path, std::vector<std::uint8_t> bytes) {
  // The size is taken here, before the next line moves the bytes away.
  SourceFile f(std::move(path), -1, bytes.size());
  *f.bytes_ = std::move(bytes);
  return f;
}

void SourceFile::read() {
  if (fd_ < 0) return;
  // Checked before the resize, so an oversized file costs no memory. The descriptor stays open on
  // a throw and the destructor closes it.
  if (size_ > kMaxSize) {
    throw Error("larger than any data file (" + std::to_string(size_) + " bytes; at most " + size_text(kMaxSize) +
                " are read)");
  }
  std::vector<std::uint8_t>& bytes = *bytes_;
  bytes.resize(static_cast<std::size_t>(size_));
  std::size_t got = 0;
  while (got < bytes.size()) {
    const std::int64_t n = platform::read(fd_, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int e = errno;
      throw Error(reason(e), e);
    }
    if (n == 0) break;  // shorter than it was: what it holds now
    got += static_cast<std::size_t>(n);
  }
  // A file opened at 100 bytes that ends after 60 leaves 60 here and in size_.
  bytes.resize(got);
  size_ = got;
  platform::close(fd_);
  fd_ = -1;
}

const FileDigest& SourceFile::digest() const {
  if (!digest_) {
    Sha256 sha;
    sha.update(bytes_->data(), bytes_->size());
    auto d = std::make_shared<FileDigest>();
    d->size = bytes_->size();
    d->sha256 = sha.finish_hex();
    digest_ = std::move(d);
  }
  return *digest_;
}

}  // namespace kit
