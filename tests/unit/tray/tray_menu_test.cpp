#include "tray/tray_menu.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "fake_tray.h"
#include "support/fake_machine.h"
#include "tray/icon.h"

namespace norvane {
namespace {

using namespace std::chrono_literals;
using testing::FakeMachine;
using testing::ToolRun;

enum Entry { kStatus = 0, kDashboard = 2, kConnection = 3, kStartAtLogin = 4, kQuit = 6 };

// One tray run with its menu, driven from the test, over a machine of fakes whose control plane
// never answers: a dial blocks until the run ends, so a started supervisor leaves the
// connection state alone.
struct TrayRun {
  explicit TrayRun(std::string token = "", bool startAtLoginEnabled = false,
                   std::chrono::milliseconds period = 1h)
      : state("http://127.0.0.1:1", "", WireGuardKey{}, std::move(token),
              machineWithRegistry(startAtLoginEnabled).services(10s, period)) {
    machine.controlPlane.holdFirstDials(1000);
    machine.controlPlane.failDials(1000);
    loop =
        std::async(std::launch::async, [this] { runTray(tray, state, "http://127.0.0.1:8081"); });
    tray.waitUntilReady();
  }

  ~TrayRun() {
    if (loop.wait_for(0s) != std::future_status::ready) tray.quit();
    loop.wait();
    state.stopTunnel();
    machine.controlPlane.release();
    EXPECT_TRUE(machine.supervisors->waitAllEnded());
  }

  FakeMachine& machineWithRegistry(bool startAtLoginEnabled) {
    if (startAtLoginEnabled) machine.tools.setRegistryValue("\"C:\\old.exe\" --no-browser");
    return machine;
  }

  // "add" and "delete" for each change of start at login, in order.
  std::vector<std::string> registryChanges() const {
    std::vector<std::string> changes;
    for (const ToolRun& run : machine.tools.runs()) {
      if (run.tool == "reg" && run.args.front() != "query") changes.push_back(run.args.front());
    }
    return changes;
  }

  void click(size_t position) { ASSERT_TRUE(tray.clickWhenWaiting(position)); }

  FakeTray tray;
  FakeMachine machine;
  AgentState state;
  std::future<void> loop;
};

TEST(TrayMenu, ReadyBuildsTheMenuInOrder) {
  TrayRun run("", true);
  FakeTray& t = run.tray;
  EXPECT_EQ(t.icon, IconICO());
  EXPECT_EQ(t.tooltip, "Norvane VPN \u2014 Private Network");
  ASSERT_EQ(t.entries.size(), 7u);
  EXPECT_EQ(t.entries[1], nullptr);
  EXPECT_EQ(t.entries[5], nullptr);
  const std::tuple<size_t, std::string, std::string, bool> items[] = {
      {kStatus, "Status: Disconnected", "Connection status", false},
      {kDashboard, "Open Norvane VPN", "Open client dashboard", false},
      {kConnection, "Connect", "Connect or disconnect VPN", false},
      {kStartAtLogin, "Start on System Login", "Automatically launch and connect on login", true},
      {kQuit, "Quit", "Exit Norvane VPN", false},
  };
  for (const auto& [pos, title, tooltip, checkbox] : items) {
    EXPECT_EQ(t.item(pos).title, title);
    EXPECT_EQ(t.item(pos).tooltip, tooltip);
    EXPECT_EQ(t.item(pos).checkbox, checkbox);
    EXPECT_EQ(t.item(pos).disabled, pos == kStatus);
  }
  EXPECT_TRUE(t.item(kStartAtLogin).isChecked);
}

TEST(TrayMenu, TitlesFollowTheConnectionState) {
  const std::tuple<bool, bool, std::string, std::string, std::string> rows[] = {
      {true, true, "10.8.0.2", "Connected (10.8.0.2)", "Disconnect"},
      {true, false, "10.8.0.2", "Connected (10.8.0.2)", "Disconnect"},
      {true, true, "", "Connected ()", "Disconnect"},
      {false, true, "10.8.0.2", "Status: Reconnecting...", "Disconnect"},
      {false, false, "10.8.0.2", "Status: Disconnected", "Connect"},
  };
  for (const auto& [connected, token, ip, status, connection] : rows) {
    TrayTitles titles = trayTitles(connected, token, ip);
    EXPECT_EQ(titles.status, status);
    EXPECT_EQ(titles.connection, connection);
  }
}

TEST(TrayMenu, RefresherKeepsInitialTitlesUntilTheFirstTickThenPushesBothEveryTick) {
  TrayRun run("token", false, 100ms);
  {
    std::unique_lock lock(run.state.mu);
    run.state.connected = true;
    run.state.virtualIP = "10.8.0.9";
  }
  // Nothing is refreshed at once.
  EXPECT_EQ(run.tray.item(kStatus).updates, 0);
  // Each tick pushes the status item, then the connection item.
  ASSERT_TRUE(run.tray.waitFor([&] { return run.tray.item(kConnection).updates >= 2; }));
  {
    std::lock_guard lock(run.tray.mutex_);
    EXPECT_EQ(run.tray.item(kStatus).shownTitle, "Connected (10.8.0.9)");
    EXPECT_EQ(run.tray.item(kConnection).shownTitle, "Disconnect");
    EXPECT_GE(run.tray.item(kStatus).updates, 2);  // pushed although unchanged
  }
  {
    std::unique_lock lock(run.state.mu);
    run.state.connected = false;
    run.state.deviceToken.clear();
  }
  EXPECT_TRUE(run.tray.waitFor([&] {
    return run.tray.item(kStatus).shownTitle == "Status: Disconnected" &&
           run.tray.item(kConnection).shownTitle == "Connect";
  }));
}

TEST(TrayMenu, ConnectionClickWithoutTokenOpensTheDashboardOnly) {
  TrayRun run;
  run.click(kConnection);
  run.click(kDashboard);
  run.tray.waitUntilReady();
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(run.machine.browser.opened(),
            (std::vector<std::string>{"http://127.0.0.1:8081", "http://127.0.0.1:8081"}));
  std::shared_lock state(run.state.mu);
  EXPECT_EQ(run.state.stopConnCh, nullptr);
}

TEST(TrayMenu, ConnectionClickWithTokenStartsTheSupervisorAndWhenConnectedStopsIt) {
  TrayRun run("token");
  run.click(kConnection);
  ASSERT_TRUE(run.tray.waitFor([&] {
    std::shared_lock state(run.state.mu);
    return run.state.stopConnCh != nullptr;
  }));
  {
    std::unique_lock lock(run.state.mu);
    run.state.connected = true;
  }
  run.click(kConnection);
  ASSERT_TRUE(run.tray.waitFor([&] {
    std::shared_lock state(run.state.mu);
    return run.state.stopConnCh == nullptr && !run.state.connected;
  }));
  EXPECT_TRUE(run.machine.browser.opened().empty());
}

TEST(TrayMenu, StartAtLoginFlipsFromTheItemsOwnCheckMark) {
  TrayRun run("", false);
  run.click(kStartAtLogin);
  ASSERT_TRUE(run.tray.waitFor([&] { return run.tray.item(kStartAtLogin).updates == 1; }));
  run.click(kStartAtLogin);
  ASSERT_TRUE(run.tray.waitFor([&] { return run.tray.item(kStartAtLogin).updates == 2; }));
  run.click(kStartAtLogin);
  ASSERT_TRUE(run.tray.waitFor([&] { return run.tray.item(kStartAtLogin).updates == 3; }));
  EXPECT_EQ(run.registryChanges(), (std::vector<std::string>{"add", "delete", "add"}));
  EXPECT_TRUE(run.tray.item(kStartAtLogin).shownChecked);
}

TEST(TrayMenu, ClicksWhileTheHandlerIsBusyAreLost) {
  TrayRun run;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  run.machine.tools.beforeAnswer([released](const ToolRun&) { released.wait(); });
  run.click(kStartAtLogin);
  ASSERT_TRUE(run.machine.tools.waitForRuns(1));
  // The handler is now inside Enable(); these clicks find nobody waiting.
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(run.tray.click(kStartAtLogin));
  EXPECT_FALSE(run.tray.click(kStartAtLogin));
  release.set_value();
  ASSERT_TRUE(run.tray.waitFor([&] { return run.tray.item(kStartAtLogin).updates == 1; }));
  run.tray.waitUntilReady();
  EXPECT_EQ(run.registryChanges(), std::vector<std::string>{"add"});
}

TEST(TrayMenu, QuitStopsTheTunnelBeforeAskingTheTrayToQuitOnce) {
  TrayRun run("token");
  run.click(kConnection);
  ASSERT_TRUE(run.tray.waitFor([&] {
    std::shared_lock state(run.state.mu);
    return run.state.stopConnCh != nullptr;
  }));
  bool stoppedBeforeQuit = false;
  run.tray.beforeQuit = [&] {
    std::shared_lock state(run.state.mu);
    stoppedBeforeQuit = run.state.stopConnCh == nullptr && !run.state.connected;
  };
  {
    std::unique_lock lock(run.state.mu);
    run.state.connected = true;
  }
  run.click(kQuit);
  ASSERT_EQ(run.loop.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(stoppedBeforeQuit);
  std::lock_guard lock(run.tray.mutex_);
  EXPECT_EQ(run.tray.quitRequests, 1);
  EXPECT_EQ(run.tray.exitRuns, 1);
  std::shared_lock state(run.state.mu);
  EXPECT_EQ(run.state.stopConnCh, nullptr);
  EXPECT_FALSE(run.state.connected);
}

}  // namespace
}  // namespace norvane
