#include "workers/pool.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <vector>

namespace rillo::workers {
namespace {

// Holds every job at the gate until it opens, noting which ran and how many
// ran at once.
class Gate {
public:
  void Pass(const std::string& name = {}) {
    std::unique_lock lock(mu_);
    ++inside_;
    most_ = std::max(most_, inside_);
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
    --inside_;
    passed_.push_back(name);
  }
  void Open() {
    {
      std::lock_guard lock(mu_);
      open_ = true;
    }
    changed_.notify_all();
  }
  // Returns once `count` jobs wait at the gate, so that they are running.
  void WaitInside(int count) {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return inside_ >= count; });
  }
  std::vector<std::string> passed() {
    std::lock_guard lock(mu_);
    return passed_;
  }
  int most() {
    std::lock_guard lock(mu_);
    return most_;
  }

private:
  std::mutex mu_;
  std::condition_variable changed_;
  bool open_ = false;
  int inside_ = 0;
  int most_ = 0;
  std::vector<std::string> passed_;
};

TEST(Pool, TakesWorkersPlusWaitingRefusesMoreAndRunsAllItTookBeforeFinishReturns) {
  constexpr int kWorkers = 2;
  constexpr int kWaiting = 3;
  Pool pool(kWorkers, kWaiting);
  Gate gate;
  for (int i = 0; i < kWorkers + kWaiting; ++i) {
    EXPECT_TRUE(pool.Submit([&gate] { gate.Pass(); })) << i;
  }
  EXPECT_FALSE(pool.Submit([&gate] { gate.Pass(); }));

  gate.Open();
  pool.Finish();
  EXPECT_EQ(gate.passed().size(), std::size_t{kWorkers + kWaiting});
  EXPECT_LE(gate.most(), kWorkers);
  EXPECT_FALSE(pool.Submit([] {}));
}

TEST(Pool, FinishTellsRunningJobsAndStillRunsTheWaitingOnes) {
  Pool pool(1, 1);
  std::atomic<bool> sawStop = false;
  std::atomic<bool> waitingRan = false;
  ASSERT_TRUE(pool.Submit([&] {
    // A job that would otherwise wait a long time for its reply.
    std::mutex mu;
    std::condition_variable_any wake;
    std::unique_lock lock(mu);
    wake.wait(lock, pool.Stopping(), [] { return false; });
    sawStop = true;
  }));
  ASSERT_TRUE(pool.Submit([&] { waitingRan = pool.Stopping().stop_requested(); }));
  pool.Finish();
  EXPECT_TRUE(sawStop);
  EXPECT_TRUE(waitingRan);
}

TEST(Pool, RemoveTakesBackOnlyAWaitingJobAndFreesItsPlace) {
  Gate gate;
  auto job = [&gate](const std::string& key) {
    return Job{key, [&gate, key] { gate.Pass(key); }, {}};
  };
  {
    Pool pool(1, 2);
    ASSERT_TRUE(pool.Submit(job("a")));
    gate.WaitInside(1);
    ASSERT_TRUE(pool.Submit(job("b")));
    ASSERT_TRUE(pool.Submit(job("c")));

    EXPECT_FALSE(pool.Remove("a")); // running
    EXPECT_FALSE(pool.Remove("x"));
    EXPECT_FALSE(pool.Remove(""));
    EXPECT_TRUE(pool.Remove("b"));
    EXPECT_FALSE(pool.Remove("b"));
    EXPECT_TRUE(pool.Submit(job("d")));
    EXPECT_FALSE(pool.Submit(job("e")));
    gate.Open();
  } // the destructor finishes the pool
  EXPECT_EQ(gate.passed(), (std::vector<std::string>{"a", "c", "d"}));
}

TEST(Pool, DropWaitingCallsDropInsteadOfRunAndTakesNoMore) {
  Pool pool(1, 2);
  Gate gate;
  std::vector<std::string> dropped; // DropWaiting calls drop on this thread
  auto job = [&](const std::string& key) {
    return Job{key, [&gate, key] { gate.Pass(key); }, [&dropped, key] { dropped.push_back(key); }};
  };
  ASSERT_TRUE(pool.Submit(job("a")));
  gate.WaitInside(1);
  ASSERT_TRUE(pool.Submit(job("b")));
  ASSERT_TRUE(pool.Submit(job("c")));

  pool.DropWaiting();
  EXPECT_EQ(dropped, (std::vector<std::string>{"b", "c"}));
  EXPECT_FALSE(pool.Submit(job("d")));
  gate.Open();
  pool.Finish();
  EXPECT_EQ(gate.passed(), std::vector<std::string>{"a"});
  EXPECT_EQ(dropped, (std::vector<std::string>{"b", "c"}));
}

} // namespace
} // namespace rillo::workers
