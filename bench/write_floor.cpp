// The write floor: what it costs to make a conversion's picture files and
// nothing else. Given a list of file sizes and names, it creates each file
// in the current folder (truncating one of the same name) with one open, one
// write of that many bytes from one buffer and one close, exactly the calls
// a converter cannot do without.
//
//   write_floor [--as-celdump] LIST
//
// LIST holds one "SIZE NAME" line per file. bench/run runs it once per data
// file, with the pictures that file's conversion wrote, so that it starts as
// many processes as the conversion loop it is compared with.
//
// --as-celdump makes each file with the calls celdump's canvas makes for a
// new picture instead (open without truncating, a look at the file, its
// lock, a look at the name, one positional write): the floor under
// celdump's way of keeping two writers of one picture apart, for the notes
// in docs/performance.md.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Entry {
  std::size_t size;
  std::string name;
};

bool read_list(const char* path, std::vector<Entry>& entries) {
  std::FILE* f = std::fopen(path, "r");
  if (f == nullptr) return false;
  char name[4096];
  unsigned long long size = 0;
  while (std::fscanf(f, "%llu %4095s", &size, name) == 2) entries.push_back(Entry{static_cast<std::size_t>(size), name});
  std::fclose(f);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const bool as_celdump = argc == 3 && std::strcmp(argv[1], "--as-celdump") == 0;
  if (argc != 2 && !as_celdump) {
    std::fputs("usage: write_floor [--as-celdump] LIST\n", stderr);
    return 2;
  }
  const char* list = argv[argc - 1];
  std::vector<Entry> entries;
  if (!read_list(list, entries)) {
    std::fprintf(stderr, "write_floor: cannot read %s: %s\n", list, std::strerror(errno));
    return 1;
  }
  std::size_t largest = 0;
  for (const Entry& e : entries) largest = e.size > largest ? e.size : largest;
  // Written once, so that the writes take bytes from memory already mapped,
  // as a converter's finished picture is.
  std::vector<unsigned char> buffer(largest, 0x5A);
  for (const Entry& e : entries) {
    const int fd = as_celdump ? ::open(e.name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666)
                              : ::open(e.name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
      std::fprintf(stderr, "write_floor: cannot create %s: %s\n", e.name.c_str(), std::strerror(errno));
      return 1;
    }
    if (as_celdump) {
      struct stat opened {}, named {};
      if (::fstat(fd, &opened) != 0 || ::flock(fd, LOCK_EX) != 0 || ::stat(e.name.c_str(), &named) != 0) {
        std::fprintf(stderr, "write_floor: cannot lock %s: %s\n", e.name.c_str(), std::strerror(errno));
        return 1;
      }
    }
    std::size_t done = 0;
    while (done < e.size) {
      const ssize_t n = as_celdump ? ::pwrite(fd, buffer.data() + done, e.size - done, static_cast<off_t>(done))
                                   : ::write(fd, buffer.data() + done, e.size - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        std::fprintf(stderr, "write_floor: cannot write %s\n", e.name.c_str());
        return 1;
      }
      done += static_cast<std::size_t>(n);
    }
    ::close(fd);
  }
  return 0;
}
