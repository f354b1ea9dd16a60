// The Windows machine-event watch. Wine registers the IP helper's notifications but never
// delivers one, so under Wine these tests cover the registration and the resume from sleep,
// sent to the process's hidden window as Windows broadcasts it to every top-level window.
#include <windows.h>

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "platform/hidden_window/hidden_window_windows.h"
#include "platform/machine_events/machine_events.h"

namespace norvane {
namespace {

HWND powerWindow() { return FindWindowW(kHiddenWindowClass, nullptr); }

class EventRecorder {
 public:
  std::function<void(MachineEvent)> onEvent() {
    return [this](MachineEvent event) {
      std::lock_guard lock(mutex_);
      events_.push_back(event);
    };
  }
  std::vector<MachineEvent> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::vector<MachineEvent> events_;
};

TEST(MachineEventsWindows, EachWakeIsReportedOnceAsAResume) {
  EventRecorder recorder;
  auto watch = watchMachineEvents(recorder.onEvent());
  ASSERT_TRUE(watch) << watch.error().message();
  const HWND window = powerWindow();
  ASSERT_NE(window, nullptr);

  EXPECT_EQ(SendMessageW(window, WM_POWERBROADCAST, PBT_APMSUSPEND, 0), TRUE);
  EXPECT_EQ(recorder.events(), std::vector<MachineEvent>{});
  SendMessageW(window, WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0);
  // A user is there: the same wake once more, in the other words.
  SendMessageW(window, WM_POWERBROADCAST, PBT_APMRESUMESUSPEND, 0);
  EXPECT_EQ(recorder.events(), std::vector<MachineEvent>{MachineEvent::Resumed});
}

TEST(MachineEventsWindows, TrayModeRegistersForNetworkChangesWithoutAWindow) {
  EventRecorder recorder;
  MachineEventOptions options;
  options.resume = false;
  auto watch = watchMachineEvents(recorder.onEvent(), options);
  ASSERT_TRUE(watch) << watch.error().message();
  EXPECT_EQ(powerWindow(), nullptr);
}

TEST(MachineEventsWindows, TheWindowGoesWithTheWatch) {
  EventRecorder recorder;
  { ASSERT_TRUE(watchMachineEvents(recorder.onEvent())); }
  EXPECT_EQ(powerWindow(), nullptr);
}

}  // namespace
}  // namespace norvane
