#include "tray/tray_menu.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "fake_tray.h"
#include "tray/icon.h"

namespace norvane {
namespace {

using namespace std::chrono_literals;

enum Entry { kStatus = 0, kDashboard = 2, kConnection = 3, kStartAtLogin = 4, kQuit = 6 };

// A control plane that never answers: a dial blocks until the test ends, so a started
// supervisor leaves the connection state alone. Counts the supervisors that still run.
struct SilentControlPlane {
  AgentServices services() {
    AgentServices s;
    s.dialStream = [this](const std::string&,
                          const HttpHeaders&) -> Result<std::shared_ptr<StreamConnection>> {
      released.wait();
      return fail("no answer");
    };
    s.supervisorStarted = [this] { live++; };
    s.supervisorEnded = [this] { live--; };
    return s;
  }

  // Lets every dial fail and waits until no supervisor runs.
  void shutDown() {
    release.set_value();
    while (live > 0) std::this_thread::sleep_for(1ms);
  }

  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> live{0};
};

// One tray run with its menu, driven from the test.
struct TrayRun {
  explicit TrayRun(std::string token = "", bool startAtLoginEnabled = false,
                   std::chrono::milliseconds period = 1h)
      : state("http://127.0.0.1:1", "", WireGuardKey{}, std::move(token), controlPlane.services()) {
    TrayActions actions;
    actions.openBrowser = [this](const std::string& url) {
      std::lock_guard lock(mutex);
      opened.push_back(url);
    };
    actions.isEnabled = [startAtLoginEnabled] { return startAtLoginEnabled; };
    actions.enable = [this] { record("enable"); };
    actions.disable = [this] { record("disable"); };
    actions.refreshPeriod = period;
    loop = std::async(std::launch::async,
                      [this, actions] { runTray(tray, state, "http://127.0.0.1:8081", actions); });
    tray.waitUntilReady();
  }

  ~TrayRun() {
    if (loop.wait_for(0s) != std::future_status::ready) tray.quit();
    loop.wait();
    state.stopTunnel();
    controlPlane.shutDown();
  }

  void record(const std::string& what) {
    if (blockActions.valid()) blockActions.wait();
    std::lock_guard lock(mutex);
    actions.push_back(what);
  }

  void click(size_t position) { ASSERT_TRUE(tray.clickWhenWaiting(position)); }

  FakeTray tray;
  SilentControlPlane controlPlane;
  AgentState state;
  std::mutex mutex;
  std::vector<std::string> opened;
  std::vector<std::string> actions;
  std::shared_future<void> blockActions;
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
  std::lock_guard lock(run.mutex);
  EXPECT_EQ(run.opened,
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
  std::lock_guard lock(run.mutex);
  EXPECT_TRUE(run.opened.empty());
}

TEST(TrayMenu, StartAtLoginFlipsFromTheItemsOwnCheckMark) {
  TrayRun run("", false);
  run.click(kStartAtLogin);
  ASSERT_TRUE(run.tray.waitFor([&] { return run.tray.item(kStartAtLogin).updates == 1; }));
  run.click(kStartAtLogin);
  ASSERT_TRUE(run.tray.waitFor([&] { return run.tray.item(kStartAtLogin).updates == 2; }));
  run.click(kStartAtLogin);
  ASSERT_TRUE(run.tray.waitFor([&] { return run.tray.item(kStartAtLogin).updates == 3; }));
  std::lock_guard lock(run.mutex);
  EXPECT_EQ(run.actions, (std::vector<std::string>{"enable", "disable", "enable"}));
  EXPECT_TRUE(run.tray.item(kStartAtLogin).shownChecked);
}

TEST(TrayMenu, ClicksWhileTheHandlerIsBusyAreLost) {
  TrayRun run;
  std::promise<void> release;
  run.blockActions = release.get_future().share();
  run.click(kStartAtLogin);
  // The handler is now inside enable(); these clicks find nobody waiting.
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(run.tray.click(kStartAtLogin));
  EXPECT_FALSE(run.tray.click(kStartAtLogin));
  release.set_value();
  ASSERT_TRUE(run.tray.waitFor([&] { return run.tray.item(kStartAtLogin).updates == 1; }));
  run.tray.waitUntilReady();
  std::lock_guard lock(run.mutex);
  EXPECT_EQ(run.actions, std::vector<std::string>{"enable"});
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
