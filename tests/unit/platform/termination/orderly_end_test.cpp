// The rule for requests to end the process: the first runs the orderly end and ends with
// status 0 after it, a second one or the limit ends the process at once, and the process is
// ended once only.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/termination/orderly_end.h"

namespace norvane {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Stands in for ending the process: records each status.
class EndRecorder {
 public:
  OrderlyEnd::EndProcess endProcess() {
    return [this](int status) {
      std::lock_guard lock(mutex_);
      statuses_.push_back(status);
    };
  }
  std::vector<int> statuses() {
    std::lock_guard lock(mutex_);
    return statuses_;
  }

 private:
  std::mutex mutex_;
  std::vector<int> statuses_;
};

// An orderly end that runs until the test lets it return.
class HeldOrderlyEnd {
 public:
  std::function<void()> steps() {
    return [this] {
      std::unique_lock lock(mutex_);
      thread_ = std::this_thread::get_id();
      started_ = true;
      changed_.notify_all();
      changed_.wait(lock, [this] { return released_; });
    };
  }
  void waitUntilStarted() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return started_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  std::thread::id thread() {
    std::lock_guard lock(mutex_);
    return thread_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool started_ = false, released_ = false;
  std::thread::id thread_;
};

TEST(OrderlyEnd, EndsWithStatusZeroOnceTheOrderlyEndReturnsOnAThreadOfItsOwn) {
  EndRecorder recorder;
  HeldOrderlyEnd steps;
  OrderlyEnd end(steps.steps(), 1h, recorder.endProcess());
  end.request(143);
  steps.waitUntilStarted();
  EXPECT_NE(steps.thread(), std::this_thread::get_id());
  EXPECT_TRUE(recorder.statuses().empty()) << "nothing ends while the orderly end runs";
  steps.release();
  end.waitUntilEnded();
  EXPECT_EQ(recorder.statuses(), std::vector<int>{0});
}

TEST(OrderlyEnd, ASecondRequestEndsAtOnceWithItsOwnStatus) {
  EndRecorder recorder;
  HeldOrderlyEnd steps;
  {
    OrderlyEnd end(steps.steps(), 1h, recorder.endProcess());
    end.request(130);
    steps.waitUntilStarted();
    end.request(143);
    EXPECT_EQ(recorder.statuses(), std::vector<int>{143}) << "ended before request returned";
    end.waitUntilEnded();
    end.request(137);
    steps.release();
  }  // waits for the orderly end, which ends nothing more when it returns
  EXPECT_EQ(recorder.statuses(), std::vector<int>{143});
}

TEST(OrderlyEnd, AnOrderlyEndThatOutlivesTheLimitIsCutShortWithTheRequestsStatus) {
  EndRecorder recorder;
  HeldOrderlyEnd steps;
  {
    OrderlyEnd end(steps.steps(), 200ms, recorder.endProcess());
    const Clock::time_point requested = Clock::now();
    end.request(143);
    end.waitUntilEnded();
    const Clock::duration took = Clock::now() - requested;
    EXPECT_EQ(recorder.statuses(), std::vector<int>{143});
    EXPECT_GE(took, 200ms);
    EXPECT_LT(took, 5s);
    steps.release();
  }
  EXPECT_EQ(recorder.statuses(), std::vector<int>{143});
}

}  // namespace
}  // namespace norvane
