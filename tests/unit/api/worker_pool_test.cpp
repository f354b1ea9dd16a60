#include "api/worker_pool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "support/fake_control_plane.h"

namespace norvane {
namespace {

using namespace std::chrono_literals;
using testing::eventually;

// Jobs that wait until the test lets them go, and count how many run at once.
class HeldJobs {
 public:
  std::function<void()> job() {
    return [this] {
      std::unique_lock lock(mutex_);
      ++running_;
      changed_.notify_all();
      changed_.wait(lock, [this] { return released_; });
      --running_;
      ++done_;
      changed_.notify_all();
    };
  }
  bool waitRunning(int n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 5s, [&] { return running_ == n; });
  }
  bool waitDone(int n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 5s, [&] { return done_ == n; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int running_ = 0;
  int done_ = 0;
  bool released_ = false;
};

TEST(WorkerPool, StartsThreadsOnDemandUpToItsMaximumAndEndsThemWhenIdle) {
  HeldJobs jobs;
  WorkerPool pool(2, 10, 100ms);
  EXPECT_EQ(pool.workers(), 0u);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(pool.submit(jobs.job()));
  ASSERT_TRUE(jobs.waitRunning(2));
  EXPECT_EQ(pool.workers(), 2u);
  jobs.release();
  ASSERT_TRUE(jobs.waitDone(5));
  EXPECT_TRUE(eventually([&] { return pool.workers() == 0; }));
}

TEST(WorkerPool, RefusesAJobWhenTheWaitingRoomIsFull) {
  HeldJobs jobs;
  WorkerPool pool(1, 2, 5s);
  ASSERT_TRUE(pool.submit(jobs.job()));
  ASSERT_TRUE(jobs.waitRunning(1));
  EXPECT_TRUE(pool.submit(jobs.job()));
  EXPECT_TRUE(pool.submit(jobs.job()));
  EXPECT_FALSE(pool.submit(jobs.job()));
  jobs.release();
  ASSERT_TRUE(jobs.waitDone(3));
  EXPECT_TRUE(pool.submit([] {}));
}

}  // namespace
}  // namespace norvane
