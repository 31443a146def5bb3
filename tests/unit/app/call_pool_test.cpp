/*
 * Checks how many tasks a CallPool takes and what Stop does with them. The tests hold tasks back,
 * with a Gate or on the pool's stop flag, so that the pool's state is known whatever the thread
 * timing.
 */
#include "app/shell/call_pool.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>

namespace rillo::shell {
namespace {

// Holds every task at the gate until it opens, counting what ran and how many
// ran at once.
class Gate {
public:
  void Pass() {
    std::unique_lock lock(mu_);
    ++inside_;
    most_ = std::max(most_, inside_);
    // The predicate lets a task that arrives after Open go straight through.
    open_cv_.wait(lock, [this] { return open_; });
    --inside_;
    ++passed_;
  }
  void Open() {
    {
      std::lock_guard lock(mu_);
      open_ = true;
    }
    open_cv_.notify_all();
  }
  int passed() {
    std::lock_guard lock(mu_);
    return passed_;
  }
  int most() {
    std::lock_guard lock(mu_);
    return most_;
  }

private:
  std::mutex mu_;
  std::condition_variable open_cv_;
  bool open_ = false;
  int inside_ = 0;
  int most_ = 0;
  int passed_ = 0;
};

TEST(CallPool, TakesWorkersPlusWaitingRefusesMoreAndRunsAllItTookBeforeStopReturns) {
  constexpr int kWorkers = 2;
  constexpr int kWaiting = 3;
  CallPool pool(kWorkers, kWaiting);
  Gate gate;
  // No task can finish while the gate is shut, so 2 running and 3 waiting fill the pool and the
  // sixth is refused.
  for (int i = 0; i < kWorkers + kWaiting; ++i) {
    EXPECT_TRUE(pool.Submit([&gate] { gate.Pass(); })) << i;
  }
  EXPECT_FALSE(pool.Submit([&gate] { gate.Pass(); }));

  // Must come before Stop, which waits for the tasks held at the gate.
  gate.Open();
  pool.Stop();
  EXPECT_EQ(gate.passed(), kWorkers + kWaiting);
  EXPECT_LE(gate.most(), kWorkers);
  EXPECT_FALSE(pool.Submit([] {}));
}

TEST(CallPool, StopTellsRunningTasksAndStillRunsTheWaitingOnes) {
  CallPool pool(1, 1);
  std::atomic<bool> sawStop = false;
  std::atomic<bool> waitingRan = false;
  ASSERT_TRUE(pool.Submit([&] {
    // A call that would otherwise wait a long time for its reply.
    pool.Stopping().wait(false);
    sawStop = true;
  }));
  // The only worker is busy until Stop sets the flag, so this task can only run afterwards and
  // sees it set.
  ASSERT_TRUE(pool.Submit([&] { waitingRan = pool.Stopping().load(); }));
  pool.Stop();
  EXPECT_TRUE(sawStop);
  EXPECT_TRUE(waitingRan);
}

} // namespace
} // namespace rillo::shell
