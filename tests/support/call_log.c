/* A library preloaded into a program under test (LD_PRELOAD) that writes
 * one line per call that opens a file, renames one or asks for data to
 * reach the disk, in the order the calls were made, to the file named by
 * CALL_LOG:
 *
 *   open PATH            a file opened (PATH as the system resolved it)
 *   fdatasync PATH       fsync PATH       syncfs PATH
 *   rename FROM TO
 *
 * Paths are absolute, taken from /proc/self/fd, so that a test can match
 * them whatever folder the program ran in. The log is written with one
 * write per line on a descriptor opened for appending, so lines of threads
 * never mix. Calls the C library makes inside itself are not seen. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

static int log_fd(void) {
  static int fd = -2;
  if (fd == -2) {
    const char* path = getenv("CALL_LOG");
    fd = path ? (int)syscall(SYS_openat, AT_FDCWD, path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644) : -1;
  }
  return fd;
}

/* The path of an open descriptor, or "?". */
static void fd_path(int fd, char* out, size_t size) {
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const long n = syscall(SYS_readlinkat, AT_FDCWD, link, out, size - 1);
  if (n <= 0) {
    snprintf(out, size, "?");
    return;
  }
  out[n] = '\0';
}

/* `name` relative to the folder open on `dir` (AT_FDCWD: the working folder). */
static void at_path(int dir, const char* name, char* out, size_t size) {
  if (name[0] == '/') {
    snprintf(out, size, "%s", name);
    return;
  }
  char base[4096];
  if (dir == AT_FDCWD) {
    if (!getcwd(base, sizeof base)) snprintf(base, sizeof base, "?");
  } else {
    fd_path(dir, base, sizeof base);
  }
  snprintf(out, size, "%s/%s", base, name);
}

static void say(const char* what, const char* a, const char* b) {
  const int fd = log_fd();
  if (fd < 0) return;
  char line[8400];
  const int n = b ? snprintf(line, sizeof line, "%s %s %s\n", what, a, b) : snprintf(line, sizeof line, "%s %s\n", what, a);
  if (n > 0) (void)!write(fd, line, (size_t)n < sizeof line ? (size_t)n : sizeof line - 1);
}

static void opened(int fd) {
  if (fd < 0 || fd == log_fd()) return;
  char path[4096];
  fd_path(fd, path, sizeof path);
  say("open", path, NULL);
}

/* The next definition of a function: the C library's (or a sanitizer's). */
typedef void (*any_function)(void);
static any_function next(const char* name) {
  void* found = dlsym(RTLD_NEXT, name);
  any_function f;
  memcpy(&f, &found, sizeof f);
  return f;
}

#define MODE_ARG(flags)                                   \
  mode_t mode = 0;                                        \
  if (((flags) & O_CREAT) || ((flags) & O_TMPFILE) == O_TMPFILE) { \
    va_list ap;                                           \
    va_start(ap, flags);                                  \
    mode = (mode_t)va_arg(ap, int);                       \
    va_end(ap);                                           \
  }

#define OPEN_LIKE(fn)                                                    \
  int fn(const char* path, int flags, ...) {                             \
    MODE_ARG(flags)                                                      \
    static int (*real)(const char*, int, ...);                           \
    if (!real) real = (int (*)(const char*, int, ...))next(#fn);         \
    const int fd = real(path, flags, mode);                              \
    opened(fd);                                                          \
    return fd;                                                           \
  }
#define OPENAT_LIKE(fn)                                                  \
  int fn(int dir, const char* path, int flags, ...) {                    \
    MODE_ARG(flags)                                                      \
    static int (*real)(int, const char*, int, ...);                      \
    if (!real) real = (int (*)(int, const char*, int, ...))next(#fn);    \
    const int fd = real(dir, path, flags, mode);                         \
    opened(fd);                                                          \
    return fd;                                                           \
  }
#define OPEN_CHECKED(fn)                                                 \
  int fn(const char* path, int flags) {                                  \
    static int (*real)(const char*, int);                                \
    if (!real) real = (int (*)(const char*, int))next(#fn);              \
    const int fd = real(path, flags);                                    \
    opened(fd);                                                          \
    return fd;                                                           \
  }
#define OPENAT_CHECKED(fn)                                               \
  int fn(int dir, const char* path, int flags) {                         \
    static int (*real)(int, const char*, int);                           \
    if (!real) real = (int (*)(int, const char*, int))next(#fn);         \
    const int fd = real(dir, path, flags);                               \
    opened(fd);                                                          \
    return fd;                                                           \
  }
#define FOPEN_LIKE(fn)                                                   \
  FILE* fn(const char* path, const char* mode) {                         \
    static FILE* (*real)(const char*, const char*);                      \
    if (!real) real = (FILE * (*)(const char*, const char*)) next(#fn);  \
    FILE* f = real(path, mode);                                          \
    if (f) opened(fileno(f));                                            \
    return f;                                                            \
  }

OPEN_LIKE(open)
OPEN_LIKE(open64)
OPENAT_LIKE(openat)
OPENAT_LIKE(openat64)
OPEN_CHECKED(__open_2)
OPEN_CHECKED(__open64_2)
OPENAT_CHECKED(__openat_2)
OPENAT_CHECKED(__openat64_2)
FOPEN_LIKE(fopen)
FOPEN_LIKE(fopen64)

#define SYNC_LIKE(fn)                          \
  int fn(int fd) {                             \
    static int (*real)(int);                   \
    if (!real) real = (int (*)(int))next(#fn); \
    char path[4096];                           \
    fd_path(fd, path, sizeof path);            \
    say(#fn, path, NULL);                      \
    return real(fd);                           \
  }
SYNC_LIKE(fsync)
SYNC_LIKE(fdatasync)
SYNC_LIKE(syncfs)

int rename(const char* from, const char* to) {
  static int (*real)(const char*, const char*);
  if (!real) real = (int (*)(const char*, const char*))next("rename");
  char a[4200], b[4200];
  at_path(AT_FDCWD, from, a, sizeof a);
  at_path(AT_FDCWD, to, b, sizeof b);
  say("rename", a, b);
  return real(from, to);
}

int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  static int (*real)(int, const char*, int, const char*);
  if (!real) real = (int (*)(int, const char*, int, const char*))next("renameat");
  char a[4200], b[4200];
  at_path(from_dir, from, a, sizeof a);
  at_path(to_dir, to, b, sizeof b);
  say("rename", a, b);
  return real(from_dir, from, to_dir, to);
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned int flags) {
  static int (*real)(int, const char*, int, const char*, unsigned int);
  if (!real) real = (int (*)(int, const char*, int, const char*, unsigned int))next("renameat2");
  char a[4200], b[4200];
  at_path(from_dir, from, a, sizeof a);
  at_path(to_dir, to, b, sizeof b);
  say("rename", a, b);
  return real(from_dir, from, to_dir, to, flags);
}
