#include "core/shared_run.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace norvane {
namespace {

using namespace std::chrono_literals;

// A query that answers the number of its run and, while held, waits before it answers.
class NumberedQuery {
 public:
  int run() {
    std::unique_lock lock(mutex_);
    const int number = ++started_;
    ++running_;
    maxRunning_ = std::max(maxRunning_, running_);
    changed_.notify_all();
    changed_.wait(lock, [this] { return !held_; });
    --running_;
    return number;
  }
  void hold(bool on) {
    std::lock_guard lock(mutex_);
    held_ = on;
    changed_.notify_all();
  }
  void waitStarted(int n) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return started_ >= n; });
  }
  int started() {
    std::lock_guard lock(mutex_);
    return started_;
  }
  int maxRunning() {
    std::lock_guard lock(mutex_);
    return maxRunning_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int started_ = 0;
  int running_ = 0;
  int maxRunning_ = 0;
  bool held_ = false;
};

TEST(SharedRun, CallersThatComeDuringARunShareTheNextRunNotTheCurrentOne) {
  NumberedQuery query;
  SharedRun<int> shared([&] { return query.run(); });
  query.hold(true);

  std::atomic<int> first{0};
  std::thread runner([&] { shared.whenFresh([&](int n) { first = n; }); });
  query.waitStarted(1);

  // Both return at once: the runner's thread serves them.
  std::vector<int> later;
  std::mutex laterMutex;
  for (int i = 0; i < 2; ++i) {
    shared.whenFresh([&](int n) {
      std::lock_guard lock(laterMutex);
      later.push_back(n);
    });
  }
  {
    std::lock_guard lock(laterMutex);
    EXPECT_TRUE(later.empty());
  }

  query.hold(false);
  runner.join();
  EXPECT_EQ(first, 1);
  EXPECT_EQ(later, (std::vector<int>{2, 2}));
  EXPECT_EQ(query.started(), 2);

  // With nothing running the caller runs the query itself, before whenFresh returns.
  int alone = 0;
  shared.whenFresh([&](int n) { alone = n; });
  EXPECT_EQ(alone, 3);
}

TEST(SharedRun, ManyCallersGetResultsThatStartedAfterTheyAskedFromOneRunAtATime) {
  NumberedQuery query;
  SharedRun<int> shared([&] {
    const int number = query.run();
    std::this_thread::sleep_for(5ms);
    return number;
  });
  constexpr int kThreads = 16;
  constexpr int kCalls = 20;
  std::atomic<bool> stale{false};
  std::vector<std::thread> callers;
  for (int t = 0; t < kThreads; ++t) {
    callers.emplace_back([&] {
      for (int i = 0; i < kCalls; ++i) {
        const int startedBefore = query.started();
        if (shared.fresh() <= startedBefore) stale = true;
      }
    });
  }
  for (std::thread& caller : callers) caller.join();
  EXPECT_FALSE(stale);
  EXPECT_EQ(query.maxRunning(), 1);
  // Callers pile up behind each run; one run per call would be kThreads * kCalls.
  EXPECT_LT(query.started(), kThreads * kCalls / 4);
}

TEST(SharedRun, CallersThatComeWhileARunGathersShareIt) {
  NumberedQuery query;
  SharedRun<int> shared([&] { return query.run(); }, 300ms);
  std::atomic<int> first{0};
  std::thread runner([&] { shared.whenFresh([&](int n) { first = n; }); });
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(query.started(), 0);
  int second = 0;
  shared.whenFresh([&](int n) { second = n; });
  runner.join();
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 1);
  EXPECT_EQ(query.started(), 1);
}

}  // namespace
}  // namespace norvane
