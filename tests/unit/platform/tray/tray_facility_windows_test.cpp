// The Windows tray facility on a real window and message loop, with the shell call replaced:
// the ready callback once after the icon exists, clicks delivered only to a waiting handler,
// the exit callback once, and quit ending the loop.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/tray/tray_windows.h"
#include "tray/icon.h"

namespace norvane {
namespace {

using namespace std::chrono_literals;

// Stands in for the shell: records the calls and refuses the first adds when told to.
struct FakeShell {
  std::mutex mutex;
  std::vector<DWORD> calls;
  HWND window = nullptr;
  int addsToRefuse = 0;
  HICON icon = nullptr;
  std::wstring tooltip;

  NotifyIconCall call() {
    return [this](DWORD message, NOTIFYICONDATAW* data) {
      std::lock_guard lock(mutex);
      calls.push_back(message);
      window = data->hWnd;
      if (message == NIM_ADD && addsToRefuse > 0) {
        --addsToRefuse;
        return false;
      }
      if (message != NIM_DELETE) {
        icon = data->hIcon;
        tooltip = data->szTip;
      }
      return true;
    };
  }
  int count(DWORD message) {
    std::lock_guard lock(mutex);
    return static_cast<int>(std::count(calls.begin(), calls.end(), message));
  }
  HWND hwnd() {
    std::lock_guard lock(mutex);
    return window;
  }
};

template <typename Predicate>
bool eventually(Predicate predicate) {
  for (auto deadline = std::chrono::steady_clock::now() + 10s;
       std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(20ms)) {
    if (predicate()) return true;
  }
  return predicate();
}

// A menu click as Windows reports it to the window; SendMessage returns once it is handled.
void click(HWND window, UINT id) { SendMessageW(window, WM_COMMAND, MAKEWPARAM(id, 0), 0); }

// Items get identifiers in the order they are added, separators included.
constexpr UINT kFirstId = 1000;

TEST(WindowsTrayFacility, ReadyOnceOnItsOwnThreadClicksOnlyWhileWaitingQuitEndsTheLoop) {
  FakeShell shell;
  std::unique_ptr<TrayFacility> tray = makeWindowsTrayFacility(shell.call());
  std::atomic<int> readyRuns{0}, exitRuns{0};
  std::thread::id readyThread, exitThread;
  std::optional<size_t> firstClick, secondClick, afterEnd = 7;
  int addsBeforeReady = -1;
  std::promise<void> readyDone;

  std::function<void()> onReady = [&] {
    ++readyRuns;
    readyThread = std::this_thread::get_id();
    addsBeforeReady = shell.count(NIM_ADD);
    tray->setIcon(IconICO());
    tray->setTooltip("Norvane VPN \u2014 Private Network");
    auto dashboard = tray->addItem("Open Norvane VPN", "Open client dashboard");
    tray->addSeparator();
    auto login = tray->addCheckboxItem("Start on System Login", "launch on login", true);
    const HWND window = shell.hwnd();

    // A click while nobody waits is lost: the next wait sees only the click made during it.
    click(window, kFirstId + 0);
    auto waiting = std::async(std::launch::async, [&] {
      return tray->waitForClick({dashboard, login});
    });
    while (waiting.wait_for(20ms) != std::future_status::ready) click(window, kFirstId + 2);
    firstClick = waiting.get();

    waiting = std::async(std::launch::async, [&] {
      return tray->waitForClick({dashboard, login});
    });
    while (waiting.wait_for(20ms) != std::future_status::ready) click(window, kFirstId + 0);
    secondClick = waiting.get();

    eventually([&] { return shell.count(NIM_MODIFY) > 0 && shell.icon != nullptr; });
    tray->quit();
    afterEnd = tray->waitForClick({dashboard, login});
    readyDone.set_value();
  };
  tray->run(onReady, [&] {
    ++exitRuns;
    exitThread = std::this_thread::get_id();
  });

  // run has returned: the loop ended. The ready thread finishes its last wait after that.
  ASSERT_EQ(readyDone.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_EQ(readyRuns, 1);
  EXPECT_NE(readyThread, std::this_thread::get_id());
  EXPECT_EQ(addsBeforeReady, 1);
  EXPECT_EQ(firstClick, 1u);
  EXPECT_EQ(secondClick, 0u);
  EXPECT_EQ(afterEnd, std::nullopt);
  EXPECT_EQ(exitRuns, 1);
  EXPECT_EQ(exitThread, readyThread) << "the exit callback runs on the task that quits";
  EXPECT_GE(shell.count(NIM_DELETE), 1);
  EXPECT_NE(shell.icon, nullptr);
  EXPECT_EQ(shell.tooltip, L"Norvane VPN \u2014 Private Network");
}

TEST(WindowsTrayFacility, RefusedIconIsAddedWhenTheTaskbarAppearsAndOnlyThenIsItReady) {
  FakeShell shell;
  shell.addsToRefuse = 1;
  std::unique_ptr<TrayFacility> tray = makeWindowsTrayFacility(shell.call());
  std::atomic<int> readyRuns{0}, exitRuns{0};
  int readyBeforeTaskbar = -1, readyAfterSecondTaskbar = -1;

  std::thread explorer([&] {
    eventually([&] { return shell.count(NIM_ADD) == 1; });
    std::this_thread::sleep_for(300ms);
    readyBeforeTaskbar = readyRuns;
    const UINT taskbarCreated = RegisterWindowMessageW(L"TaskbarCreated");
    SendMessageW(shell.hwnd(), taskbarCreated, 0, 0);
    eventually([&] { return readyRuns == 1; });
    SendMessageW(shell.hwnd(), taskbarCreated, 0, 0);  // Explorer restarts later
    std::this_thread::sleep_for(300ms);
    readyAfterSecondTaskbar = readyRuns;
    PostMessageW(shell.hwnd(), WM_CLOSE, 0, 0);
  });
  tray->run([&] { ++readyRuns; }, [&] { ++exitRuns; });
  explorer.join();

  EXPECT_EQ(readyBeforeTaskbar, 0);
  EXPECT_EQ(shell.count(NIM_ADD), 3);
  EXPECT_EQ(readyAfterSecondTaskbar, 1);
  EXPECT_EQ(exitRuns, 1) << "closing the window ends the tray";
}

TEST(WindowsTrayFacility, SessionEndRunsTheExitCallbackAndQuitDoesNotRunItAgain) {
  FakeShell shell;
  std::unique_ptr<TrayFacility> tray = makeWindowsTrayFacility(shell.call());
  std::atomic<int> exitRuns{0};
  int exitAfterSessionEnd = -1;
  tray->run(
      [&] {
        SendMessageW(shell.hwnd(), WM_ENDSESSION, TRUE, 0);
        exitAfterSessionEnd = exitRuns;
        tray->quit();
      },
      [&] { ++exitRuns; });
  EXPECT_EQ(exitAfterSessionEnd, 1);
  EXPECT_EQ(exitRuns, 1);
}

TEST(WindowsTrayFacility, EachWakeReachesTheResumeHandlerOnceOnTheLoopsThread) {
  FakeShell shell;
  std::unique_ptr<TrayFacility> tray = makeWindowsTrayFacility(shell.call());
  std::mutex mutex;
  std::vector<std::thread::id> resumes;
  tray->setResumeHandler([&] {
    std::lock_guard lock(mutex);
    resumes.push_back(std::this_thread::get_id());
  });
  auto resumeCount = [&] {
    std::lock_guard lock(mutex);
    return resumes.size();
  };
  size_t afterSuspend = 9, afterWake = 9;
  LRESULT answer = 0;
  tray->run(
      [&] {
        // Windows broadcasts the power messages to every top-level window.
        const HWND window = FindWindowW(L"NorvaneVpnTrayWindow", nullptr);
        SendMessageW(window, WM_POWERBROADCAST, PBT_APMSUSPEND, 0);
        afterSuspend = resumeCount();
        answer = SendMessageW(window, WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0);
        // A user is there: the same wake once more, in the other words.
        SendMessageW(window, WM_POWERBROADCAST, PBT_APMRESUMESUSPEND, 0);
        afterWake = resumeCount();
        tray->quit();
      },
      [] {});
  EXPECT_EQ(afterSuspend, 0u);
  EXPECT_EQ(afterWake, 1u);
  EXPECT_EQ(answer, TRUE);
  EXPECT_EQ(resumes, std::vector<std::thread::id>{std::this_thread::get_id()})
      << "the loop runs on the thread that called run";
}

TEST(WindowsTrayFacility, TicksComeOnTheLoopsThreadAfterOnePeriodAndEndWithTheLoop) {
  FakeShell shell;
  std::unique_ptr<TrayFacility> tray = makeWindowsTrayFacility(shell.call());
  std::mutex mutex;
  std::vector<std::thread::id> ticks;
  auto tickCount = [&] {
    std::lock_guard lock(mutex);
    return ticks.size();
  };
  size_t atOnce = 9;
  std::chrono::steady_clock::duration firstAfter{};
  tray->run(
      [&] {
        const auto start = std::chrono::steady_clock::now();
        tray->runEvery(200ms, [&] {
          std::lock_guard lock(mutex);
          if (ticks.empty()) firstAfter = std::chrono::steady_clock::now() - start;
          ticks.push_back(std::this_thread::get_id());
        });
        std::this_thread::sleep_for(50ms);
        atOnce = tickCount();
        EXPECT_TRUE(eventually([&] { return tickCount() >= 3; }));
        tray->quit();
      },
      [] {});
  const size_t atEnd = tickCount();
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(atOnce, 0u);
  EXPECT_GE(firstAfter, 150ms);
  EXPECT_EQ(tickCount(), atEnd) << "no tick once the loop has ended";
  std::lock_guard lock(mutex);
  EXPECT_EQ(ticks, std::vector<std::thread::id>(ticks.size(), std::this_thread::get_id()))
      << "every tick on the thread that called run";
}

}  // namespace
}  // namespace norvane
