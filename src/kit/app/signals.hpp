// Interruption of celkit: SIGINT, SIGTERM and SIGHUP are taken by a thread
// of its own, which removes every temporary file and scratch folder of the
// run (waiting for a set of files being put in place to be whole) and ends
// the process with 128 + the signal's number (130, 143, 129).
#pragma once

#include <pthread.h>

#include "kit/io/files.hpp"

namespace kit {

class SignalWatcher {
 public:
  // To be made before any other thread: the signals are blocked in the
  // calling thread, and so in every thread made after it. When the watcher
  // thread cannot be made, the signals keep their default action (a later
  // run removes what this one leaves).
  explicit SignalWatcher(CleanupList& cleanup);
  // Stops the watcher; the signals get their default action again.
  ~SignalWatcher();
  SignalWatcher(const SignalWatcher&) = delete;
  SignalWatcher& operator=(const SignalWatcher&) = delete;

 private:
  static void* run(void* self);
  CleanupList& cleanup_;
  pthread_t thread_{};
  bool running_ = false;
};

}  // namespace kit
