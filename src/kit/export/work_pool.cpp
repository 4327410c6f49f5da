/*
 * Runs queued tasks on whichever thread asks, and lets each group wait for its own. One mutex, the
 * pool's, guards the queue, the held bytes and the groups' pending counts. A task goes from
 * offer() to the queue, then through run_locked(), which drops the lock for the work and takes it
 * again to report to ended().
 */
#include "kit/export/work_pool.hpp"

#include <algorithm>
#include <utility>

namespace kit {

WorkPool::WorkPool(std::uint64_t held_limit, std::size_t count_limit)
    : held_limit_(held_limit), count_limit_(std::max<std::size_t>(1, count_limit)) {}

// Entered and left with the lock held, but the queue may change in between, so callers must not
// reuse an iterator afterwards.
void WorkPool::run_locked(std::unique_lock<std::mutex>& lock, std::deque<Task>::iterator at) {
  Task task = std::move(*at);
  queue_.erase(at);
  // Bytes count against the limit only while a task is queued, not while it runs.
  held_ -= task.bytes;
  lock.unlock();
  std::exception_ptr failure;
  try {
    task.work();
  } catch (...) {
    failure = std::current_exception();
  }
  task.work = nullptr;  // what it holds goes before its group hears of the end
  lock.lock();
  // The group may be gone as soon as the lock is let go after this.
  task.group->ended(task.index, std::move(failure));
}

bool WorkPool::run_one() {
  std::unique_lock lock(mutex_);
  if (queue_.empty()) return false;
  run_locked(lock, queue_.begin());
  return true;
}

void WorkPool::serve() {
  std::unique_lock lock(mutex_);
  for (;;) {
    // The queue is looked at before closed_, so tasks queued before close() still run.
    if (!queue_.empty()) {
      run_locked(lock, queue_.begin());
    } else if (closed_) {
      return;
    } else {
      queued_.wait(lock);
    }
  }
}

void WorkPool::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  queued_.notify_all();
}

WorkGroup::~WorkGroup() { cancel(); }

bool WorkGroup::offer(std::uint64_t bytes, std::function<void()> work) {
  if (pool_ == nullptr) return false;
  {
    std::lock_guard lock(pool_->mutex_);
    // With a limit of 100 and 80 held, 20 more bytes fit but 21 are refused.
    if (pool_->queue_.size() >= pool_->count_limit_ || pool_->held_ + bytes > pool_->held_limit_) return false;
    pool_->queue_.push_back(WorkPool::Task{this, offered_, bytes, std::move(work)});
    ++offered_;
    ++pending_;
    pool_->held_ += bytes;
  }
  pool_->queued_.notify_one();
  return true;
}

void WorkGroup::wait() {
  if (pool_ == nullptr) return;
  std::unique_lock lock(pool_->mutex_);
  // Nothing is offered while the owner waits: once none of its own is
  // queued, it waits for those running elsewhere.
  for (;;) {
    auto own = std::find_if(pool_->queue_.begin(), pool_->queue_.end(), [this](const WorkPool::Task& t) { return t.group == this; });
    if (own == pool_->queue_.end()) break;
    pool_->run_locked(lock, own);
  }
  waiting_ = true;
  all_ended_.wait(lock, [this] { return pending_ == 0; });
  waiting_ = false;
}

void WorkGroup::cancel() {
  if (pool_ == nullptr) return;
  std::unique_lock lock(pool_->mutex_);
  auto& queue = pool_->queue_;
  for (auto it = queue.begin(); it != queue.end();) {
    if (it->group == this) {
      // A dropped task never reaches ended(), so its bytes and pending count are given back here;
      // otherwise the wait below would not finish.
      pool_->held_ -= it->bytes;
      --pending_;
      it = queue.erase(it);
    } else {
      ++it;
    }
  }
  waiting_ = true;
  all_ended_.wait(lock, [this] { return pending_ == 0; });
  waiting_ = false;
}

std::exception_ptr WorkGroup::first_failure() const { return failure_; }

void WorkGroup::ended(std::size_t index, std::exception_ptr failure) {
  if (--pending_ == 0 && waiting_) all_ended_.notify_one();
  // If task 5 fails and then task 2, 2 replaces 5; in the other order 2 stays.
  if (failure && (!failure_ || index < failed_index_)) {
    failure_ = std::move(failure);
    failed_index_ = index;
    failed_.store(true, std::memory_order_relaxed);
  }
}

}  // namespace kit
