#include "kit/app/signals.hpp"

namespace kit {

SignalWatcher::SignalWatcher(CleanupList& cleanup)
    : watcher_([&cleanup](int exit_code) {
        // Never opened again: the process ends with the list closed, so no
        // file is created or put in place after the clean-up.
        cleanup.close_for_exit();
        cleanup.delete_all_locked();
        platform::end_process(exit_code);
      }) {}

}  // namespace kit
