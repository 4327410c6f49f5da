// Interruption of celkit (SIGINT, SIGTERM and SIGHUP; on Windows Ctrl-C,
// Ctrl-Break and a closed console): a thread of the platform's watcher
// removes every temporary file and scratch folder of the run (waiting for a
// set of files being put in place to be whole) and ends the process with
// 128 + the signal's number (130, 143, 129).
#pragma once

#include "kit/io/files.hpp"
#include "platform/process.hpp"

namespace kit {

class SignalWatcher {
 public:
  // To be made before any other thread. When the watcher cannot be set up,
  // interruption keeps its default action (a later run removes what this
  // one leaves).
  explicit SignalWatcher(CleanupList& cleanup);
  SignalWatcher(const SignalWatcher&) = delete;
  SignalWatcher& operator=(const SignalWatcher&) = delete;

 private:
  platform::InterruptWatcher watcher_;
};

}  // namespace kit
