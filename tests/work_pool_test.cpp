// The work pool that the threads of an export share: its bounds, the
// failure it reports, and that a group's tasks never outlive the group.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kit/export/work_pool.hpp"

namespace {

std::string what_of(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return x.what();
  }
}

// Task 1 fails only after task 4 has failed: the group reports task 1's
// failure, the first in the order offered, whichever thread ran which.
TEST(WorkPool, FirstFailureIsTheFirstOfferedNotTheFirstToHappen) {
  kit::WorkPool pool(1 << 20, 16);
  std::vector<std::jthread> threads;
  for (int t = 0; t < 2; ++t) threads.emplace_back([&pool] { pool.serve(); });
  std::atomic<int> ran{0};
  std::promise<void> four_failed;
  std::shared_future<void> after_four = four_failed.get_future().share();
  {
    kit::WorkGroup group(&pool);
    for (int i = 0; i < 6; ++i) {
      ASSERT_TRUE(group.offer(10, [&, i] {
        ++ran;
        if (i == 1) {
          after_four.wait();
          throw std::runtime_error("task 1");
        }
        if (i == 4) {
          four_failed.set_value();
          throw std::runtime_error("task 4");
        }
      }));
    }
    group.wait();
    EXPECT_EQ(ran.load(), 6);
    EXPECT_TRUE(group.failed());
    ASSERT_TRUE(group.first_failure());
    EXPECT_EQ(what_of(group.first_failure()), "task 1");
  }
  pool.close();
}

// The queue holds at most so many bytes and so many tasks; what does not
// fit is refused (the caller does it itself), and without a pool every
// offer is. With no thread serving the pool, waiting runs the group's own
// tasks, in the order offered.
TEST(WorkPool, BoundsRefuseAndWaitingRunsTheOwnTasks) {
  kit::WorkPool pool(100, 3);
  std::vector<int> order;
  kit::WorkGroup group(&pool);
  EXPECT_TRUE(group.offer(40, [&] { order.push_back(0); }));
  EXPECT_TRUE(group.offer(40, [&] { order.push_back(1); }));
  EXPECT_FALSE(group.offer(40, [&] { order.push_back(-1); })) << "120 bytes held of 100";
  EXPECT_TRUE(group.offer(20, [&] { order.push_back(2); }));
  EXPECT_FALSE(group.offer(0, [&] { order.push_back(-1); })) << "a fourth task of three";
  group.wait();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_FALSE(group.failed());
  EXPECT_FALSE(group.first_failure());
  // The bytes and places are free again.
  EXPECT_TRUE(group.offer(100, [&] { order.push_back(3); }));
  group.wait();
  EXPECT_EQ(order.back(), 3);

  kit::WorkGroup alone(nullptr);
  EXPECT_FALSE(alone.offer(0, [] {}));
  alone.wait();
}

// A group that goes (its input failed) drops what it had queued, which
// never runs, and frees its room in the queue; other groups' tasks stay.
TEST(WorkPool, AGroupThatGoesDropsItsQueuedTasks) {
  kit::WorkPool pool(100, 4);
  int dropped_ran = 0, kept_ran = 0;
  kit::WorkGroup kept(&pool);
  ASSERT_TRUE(kept.offer(10, [&] { ++kept_ran; }));
  {
    kit::WorkGroup dropped(&pool);
    ASSERT_TRUE(dropped.offer(40, [&] { ++dropped_ran; }));
    ASSERT_TRUE(dropped.offer(40, [&] { ++dropped_ran; }));
  }
  EXPECT_TRUE(kept.offer(90, [&] { ++kept_ran; })) << "the dropped tasks' bytes are free";
  EXPECT_TRUE(pool.run_one());
  EXPECT_TRUE(pool.run_one());
  EXPECT_FALSE(pool.run_one());
  EXPECT_EQ(dropped_ran, 0);
  EXPECT_EQ(kept_ran, 2);
}

// Many groups on many threads, each waiting for its own: every task runs
// once, and serving threads end once the pool is closed and empty.
TEST(WorkPool, ManyGroupsOnManyThreadsRunEveryTaskOnce) {
  kit::WorkPool pool(1 << 16, 8);
  std::vector<std::jthread> servers;
  for (int t = 0; t < 3; ++t) servers.emplace_back([&pool] { pool.serve(); });
  constexpr int kGroups = 6, kTasks = 500;
  std::vector<std::atomic<int>> counts(kGroups * kTasks);
  {
    std::vector<std::jthread> owners;
    for (int g = 0; g < kGroups; ++g) {
      owners.emplace_back([&, g] {
        kit::WorkGroup group(&pool);
        for (int i = 0; i < kTasks; ++i) {
          std::atomic<int>& c = counts[static_cast<std::size_t>(g * kTasks + i)];
          if (!group.offer(64, [&c] { ++c; })) ++c;  // refused: done here
        }
        group.wait();
      });
    }
  }
  pool.close();
  servers.clear();  // joins: serve() returned
  for (const std::atomic<int>& c : counts) ASSERT_EQ(c.load(), 1);
}

}  // namespace
