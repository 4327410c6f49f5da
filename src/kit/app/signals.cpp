#include "kit/app/signals.hpp"

#include <mutex>

namespace kit {

SignalWatcher::SignalWatcher(CleanupList& cleanup)
    : watcher_([&cleanup](int exit_code) {
        // Never unlocked: the process ends holding the lock, so no file is
        // created or put in place after the clean-up.
        cleanup.mutex().lock();
        cleanup.delete_all_locked();
        platform::end_process(exit_code);
      }) {}

}  // namespace kit
