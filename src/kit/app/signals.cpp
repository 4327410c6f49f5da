#include "kit/app/signals.hpp"

#include <signal.h>
#include <unistd.h>

#include <mutex>

namespace kit {

namespace {

// The signals that end a run, and the one that stops the watcher at the end
// of a run that was not interrupted.
sigset_t watched() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  sigaddset(&set, SIGRTMIN);
  return set;
}

}  // namespace

SignalWatcher::SignalWatcher(CleanupList& cleanup) : cleanup_(cleanup) {
  const sigset_t set = watched();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // The watcher needs little stack; a small one leaves address space to the
  // workers under a tight memory limit.
  pthread_attr_setstacksize(&attr, 256 * 1024);
  running_ = pthread_create(&thread_, &attr, &SignalWatcher::run, this) == 0;
  pthread_attr_destroy(&attr);
  if (!running_) pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

SignalWatcher::~SignalWatcher() {
  if (!running_) return;
  pthread_kill(thread_, SIGRTMIN);
  pthread_join(thread_, nullptr);
  const sigset_t set = watched();
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

void* SignalWatcher::run(void* p) {
  auto* self = static_cast<SignalWatcher*>(p);
  const sigset_t set = watched();
  for (;;) {
    int sig = 0;
    if (sigwait(&set, &sig) != 0) continue;
    if (sig == SIGRTMIN) return nullptr;
    // Never unlocked: the process ends holding the lock, so no file is
    // created or put in place after the clean-up.
    self->cleanup_.mutex().lock();
    self->cleanup_.delete_all_locked();
    ::_exit(128 + sig);
  }
}

}  // namespace kit
