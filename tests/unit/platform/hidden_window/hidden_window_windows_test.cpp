// The process's one hidden window, shared by its listeners: headless, the end of the session and
// the resume from sleep come to the same window, on one thread.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "platform/hidden_window/hidden_window_windows.h"
#include "platform/machine_events/machine_events.h"
#include "platform/termination/termination.h"

namespace norvane {
namespace {

std::vector<HWND> hiddenWindows() {
  std::vector<HWND> windows;
  for (HWND window = nullptr;
       (window = FindWindowExW(nullptr, window, kHiddenWindowClass, nullptr));) {
    windows.push_back(window);
  }
  return windows;
}

constexpr UINT kAsked = WM_APP + 100;

TEST(HiddenWindow, ListenersShareOneWindowAndAMessageGoesOnUntilOneAnswersIt) {
  std::vector<int> heard;  // only on the window's thread, read once SendMessage has returned
  auto first = HiddenWindowListener::listen([&](UINT message, WPARAM wParam, LPARAM) {
    if (message == kAsked) heard.push_back(1);
    return message == kAsked && wParam == 1 ? std::optional<LRESULT>(11) : std::nullopt;
  });
  ASSERT_TRUE(first) << first.error().message();
  auto second = HiddenWindowListener::listen([&](UINT message, WPARAM, LPARAM) {
    if (message == kAsked) heard.push_back(2);
    return message == kAsked ? std::optional<LRESULT>(22) : std::nullopt;
  });
  ASSERT_TRUE(second) << second.error().message();
  ASSERT_EQ(hiddenWindows().size(), 1u);
  const HWND window = hiddenWindows()[0];

  EXPECT_EQ(SendMessageW(window, kAsked, 1, 0), 11);
  EXPECT_EQ(SendMessageW(window, kAsked, 2, 0), 22);
  EXPECT_EQ(heard, (std::vector<int>{1, 1, 2}));

  first->reset();
  EXPECT_EQ(hiddenWindows(), std::vector<HWND>{window}) << "the second listener keeps it";
  EXPECT_EQ(SendMessageW(window, kAsked, 1, 0), 22);
  EXPECT_EQ(heard, (std::vector<int>{1, 1, 2, 2})) << "a listener that went hears nothing";

  second->reset();
  EXPECT_EQ(hiddenWindows(), std::vector<HWND>{});
}

// Headless, as the client wires it: both watches on the one window.
TEST(HiddenWindow, TheSessionEndAndTheResumeComeToOneWindow) {
  std::mutex mutex;
  std::vector<MachineEvent> events;
  std::atomic<int> statuses{0};
  TerminationWatchOptions endOptions;
  endOptions.endProcess = [&](int) { ++statuses; };
  auto termination = watchTerminationRequests([] {}, endOptions);
  ASSERT_TRUE(termination) << termination.error().message();
  auto machineEvents = watchMachineEvents([&](MachineEvent event) {
    std::lock_guard lock(mutex);
    events.push_back(event);
  });
  ASSERT_TRUE(machineEvents) << machineEvents.error().message();
  ASSERT_EQ(hiddenWindows().size(), 1u);
  const HWND window = hiddenWindows()[0];

  EXPECT_EQ(SendMessageW(window, WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0), TRUE);
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(events, std::vector<MachineEvent>{MachineEvent::Resumed});
  }
  EXPECT_EQ(SendMessageW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF), TRUE);
  SendMessageW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
  EXPECT_EQ(statuses, 1);

  machineEvents->reset();
  EXPECT_EQ(hiddenWindows(), std::vector<HWND>{window}) << "the session end still needs it";
  termination->reset();
  EXPECT_EQ(hiddenWindows(), std::vector<HWND>{});
}

}  // namespace
}  // namespace norvane
