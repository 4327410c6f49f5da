// The process on POSIX systems.
#include "platform/process.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace platform {

void prepare_process() noexcept {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open() takes the lowest free descriptor, which is this one.
    const int got = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (got >= 0 && got != fd) {
      ::dup2(got, fd);
      ::close(got);
    }
  }
  ::signal(SIGXFSZ, SIG_IGN);
}

Arguments::Arguments(int argc, char** argv) : pointers_(argv, argv + argc) { pointers_.push_back(nullptr); }

bool error_stream_is_terminal() { return ::isatty(2) == 1; }

bool terminal_takes_escapes() {
  const char* term = std::getenv("TERM");
  return term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0;
}

int terminal_columns() {
  struct winsize size {};
  return ::ioctl(2, TIOCGWINSZ, &size) == 0 ? static_cast<int>(size.ws_col) : 0;
}

// The signals are taken by sigwait in a thread of the watcher's own; the
// last one of the set stops that thread at the end of a run that was not
// interrupted.
struct InterruptWatcher::State {
  std::function<void(int)> on_interrupt;
  pthread_t thread{};

  static sigset_t watched() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    sigaddset(&set, SIGRTMIN);
    return set;
  }

  static void* run(void* p) {
    auto* self = static_cast<State*>(p);
    const sigset_t set = watched();
    for (;;) {
      int sig = 0;
      if (sigwait(&set, &sig) != 0) continue;
      if (sig == SIGRTMIN) return nullptr;
      self->on_interrupt(128 + sig);
    }
  }
};

InterruptWatcher::InterruptWatcher(std::function<void(int)> on_interrupt) {
  auto* state = new State{std::move(on_interrupt)};
  // Blocked in the calling thread, and so in every thread made after it.
  const sigset_t set = State::watched();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // The watcher needs little stack; a small one leaves address space to the
  // workers under a tight memory limit.
  pthread_attr_setstacksize(&attr, 256 * 1024);
  const bool running = pthread_create(&state->thread, &attr, &State::run, state) == 0;
  pthread_attr_destroy(&attr);
  if (!running) {
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    delete state;
    return;
  }
  state_ = state;
}

InterruptWatcher::~InterruptWatcher() {
  if (state_ == nullptr) return;
  pthread_kill(state_->thread, SIGRTMIN);
  pthread_join(state_->thread, nullptr);
  const sigset_t set = State::watched();
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  delete state_;
}

void end_process(int code) noexcept { ::_exit(code); }

std::uint64_t random_seed() noexcept {
  std::uint64_t seed = 0;
  if (::getrandom(&seed, sizeof seed, 0) != static_cast<ssize_t>(sizeof seed)) {
    seed = static_cast<std::uint64_t>(::getpid()) * 0x9E3779B97F4A7C15ull ^
           static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  }
  return seed;
}

std::uint64_t open_file_limit() noexcept {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 0;
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

}  // namespace platform
