// Work that the threads of an export run share. The conversion of one
// input is one walk on one thread, but what it finishes need not wait for
// that thread: each finished picture's PNG, an input's texture pages, are
// tasks put in a queue that every thread of the run takes from when it has
// nothing of its own to do (a thread between inputs, one whose input is
// waiting for its last pictures, the threads that -j gives beyond the number
// of inputs). So one large input runs on many cores while the others are
// done.
//
// The queue is bounded: by the bytes its tasks hold (a picture's pixels,
// copied from the canvas) and by their number. A task that does not fit is
// refused, and the thread that offered it does the work itself at once,
// from the canvas, as without a pool; memory therefore stays within what
// the jobs may hold (docs/design.md), whatever the pictures.
//
// The tasks of one input form a WorkGroup, waited for before the input's
// files are renamed into place. A task that throws fails its group; the
// group keeps the failure of its first task in the order offered, so the
// failure reported does not depend on which thread was faster.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>

namespace kit {

class WorkGroup;

class WorkPool {
 public:
  // `held_limit`: the bytes that queued tasks may hold together;
  // `count_limit`: how many may be queued.
  WorkPool(std::uint64_t held_limit, std::size_t count_limit);
  WorkPool(const WorkPool&) = delete;
  WorkPool& operator=(const WorkPool&) = delete;

  // Runs one queued task on this thread. Returns false when none is queued.
  bool run_one();
  // Runs queued tasks until close() was called and none is left.
  void serve();
  // No more work will be offered once the queue is empty: serve() returns.
  void close();

 private:
  friend class WorkGroup;
  struct Task {
    WorkGroup* group;
    std::size_t index;     // in the order its group offered it
    std::uint64_t bytes;   // held while it waits
    std::function<void()> work;
  };
  // Takes the task at `at` off the queue and runs it without the lock.
  void run_locked(std::unique_lock<std::mutex>& lock, std::deque<Task>::iterator at);

  const std::uint64_t held_limit_;
  const std::size_t count_limit_;
  std::mutex mutex_;
  std::condition_variable queued_;  // a task was queued, or the pool closed
  std::deque<Task> queue_;
  std::uint64_t held_ = 0;
  bool closed_ = false;
};

// The tasks of one input. Without a pool every offer is refused, so the
// caller does each piece of work itself, in order.
class WorkGroup {
 public:
  explicit WorkGroup(WorkPool* pool) : pool_(pool) {}
  WorkGroup(const WorkGroup&) = delete;
  WorkGroup& operator=(const WorkGroup&) = delete;
  // Tasks still queued are dropped (their work is not done) and running
  // ones waited for, so nothing of a task outlives what it refers to.
  ~WorkGroup();

  // Queues `work`, which holds `bytes` while it waits, when the pool has
  // room for it. Returns false when it has not (or there is no pool): then
  // nothing was queued and the caller does the work itself.
  bool offer(std::uint64_t bytes, std::function<void()> work);
  // Returns once every task offered has ended. Meanwhile this thread runs
  // the group's queued tasks, and others' while its own run elsewhere.
  void wait();
  // After wait(): what the first task (in the order offered) that failed
  // threw, or null when none did.
  std::exception_ptr first_failure() const;
  // Whether a task has failed so far (for stopping early; any thread).
  bool failed() const { return failed_.load(std::memory_order_relaxed); }
  // Drops the tasks still queued and waits for the running ones.
  void cancel();

 private:
  friend class WorkPool;
  void ended(std::size_t index, std::exception_ptr failure);  // with the pool's lock held

  WorkPool* pool_;
  std::size_t offered_ = 0;
  std::size_t pending_ = 0;  // queued or running; under the pool's lock
  bool waiting_ = false;     // the owner waits for the running ones to end
  std::condition_variable all_ended_;
  std::size_t failed_index_ = 0;
  std::exception_ptr failure_;
  std::atomic<bool> failed_{false};
};

}  // namespace kit
