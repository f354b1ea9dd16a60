// The Windows termination watch on the process's hidden window, found by its class name as
// Windows finds top-level windows for its broadcasts: it allows the end of the session, answers
// the end only once the orderly end is done (or the limit has passed), and takes WM_CLOSE as a
// request.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/hidden_window/hidden_window_windows.h"
#include "platform/termination/termination.h"

namespace norvane {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

HWND sessionWindow() { return FindWindowW(kHiddenWindowClass, nullptr); }

// Stands in for ending the process: records each status.
class EndRecorder {
 public:
  OrderlyEnd::EndProcess endProcess() {
    return [this](int status) {
      std::lock_guard lock(mutex_);
      statuses_.push_back(status);
      changed_.notify_all();
    };
  }
  std::vector<int> statuses() {
    std::lock_guard lock(mutex_);
    return statuses_;
  }
  std::vector<int> waitForEnd() {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 10s, [this] { return !statuses_.empty(); });
    return statuses_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<int> statuses_;
};

TerminationWatchOptions recordingOptions(EndRecorder& recorder, std::chrono::milliseconds limit) {
  TerminationWatchOptions options;
  options.orderlyEndLimit = limit;
  options.endProcess = recorder.endProcess();
  return options;
}

TEST(SessionEndWatch, AllowsTheEndAndAnswersItOnlyOnceTheOrderlyEndIsDone) {
  EndRecorder recorder;
  std::atomic<int> orderlyEnds{0};
  auto watch = watchTerminationRequests(
      [&] {
        std::this_thread::sleep_for(200ms);  // as stopTunnel waits for PowerShell
        ++orderlyEnds;
      },
      recordingOptions(recorder, 1h));
  ASSERT_TRUE(watch) << watch.error().message();
  const HWND window = sessionWindow();
  ASSERT_NE(window, nullptr);

  EXPECT_EQ(SendMessageW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF), TRUE);
  SendMessageW(window, WM_ENDSESSION, FALSE, ENDSESSION_LOGOFF);  // called off after all
  EXPECT_EQ(orderlyEnds, 0);

  SendMessageW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
  EXPECT_EQ(orderlyEnds, 1) << "the answer waited for the orderly end";
  EXPECT_EQ(recorder.statuses(), std::vector<int>{0});
}

TEST(SessionEndWatch, AnOrderlyEndPastTheLimitIsCutShortAndTheEndAnswered) {
  EndRecorder recorder;
  std::mutex mutex;
  std::condition_variable released;
  bool release = false;
  {
    auto watch = watchTerminationRequests(
        [&] {
          std::unique_lock lock(mutex);
          released.wait(lock, [&] { return release; });
        },
        recordingOptions(recorder, 300ms));
    ASSERT_TRUE(watch) << watch.error().message();
    const Clock::time_point sent = Clock::now();
    SendMessageW(sessionWindow(), WM_ENDSESSION, TRUE, 0);
    const Clock::duration took = Clock::now() - sent;
    EXPECT_GE(took, 300ms);
    EXPECT_LT(took, 5s);
    EXPECT_EQ(recorder.statuses(), std::vector<int>{1});
    std::lock_guard lock(mutex);
    release = true;
    released.notify_all();
  }
  EXPECT_EQ(recorder.statuses(), std::vector<int>{1});
}

TEST(SessionEndWatch, CloseAsTaskkillSendsItIsARequestAndTheWindowStays) {
  EndRecorder recorder;
  auto watch = watchTerminationRequests([] {}, recordingOptions(recorder, 1h));
  ASSERT_TRUE(watch) << watch.error().message();
  const HWND window = sessionWindow();
  PostMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_EQ(recorder.waitForEnd(), std::vector<int>{0});
  EXPECT_TRUE(IsWindow(window));
}

TEST(SessionEndWatch, TrayModeLeavesTheSessionToTheTraysWindow) {
  EndRecorder recorder;
  TerminationWatchOptions options = recordingOptions(recorder, 1h);
  options.sessionEnd = false;
  auto watch = watchTerminationRequests([] {}, options);
  ASSERT_TRUE(watch) << watch.error().message();
  EXPECT_EQ(sessionWindow(), nullptr);
}

TEST(SessionEndWatch, TheWindowGoesWithTheWatch) {
  EndRecorder recorder;
  {
    ASSERT_TRUE(watchTerminationRequests([] {}, recordingOptions(recorder, 1h)));
  }
  EXPECT_EQ(sessionWindow(), nullptr);
  EXPECT_EQ(recorder.statuses(), std::vector<int>{});
}

}  // namespace
}  // namespace norvane
