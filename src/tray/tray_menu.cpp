#include "tray/tray_menu.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>
#include <stop_token>
#include <thread>

#include "tray/icon.h"

namespace norvane {

TrayTitles trayTitles(bool connected, bool tokenStored, const std::string& virtualIP) {
  if (connected) return {"Connected (" + virtualIP + ")", "Disconnect"};
  if (tokenStored) return {"Status: Reconnecting...", "Disconnect"};
  return {"Status: Disconnected", "Connect"};
}

namespace {

// The menu and its two long-lived tasks. The tasks stop when the menu goes away, which happens
// only in tests: the shipped process ends without unwinding.
class TrayMenu {
 public:
  TrayMenu(TrayFacility& tray, AgentState& state, std::string dashboardURL)
      : tray_(tray), state_(state), dashboardURL_(std::move(dashboardURL)) {}

  void build() {
    // The query runs a child process, which can take a while; the icon shows only once its menu
    // is whole, so that a click never opens a menu with entries missing.
    const bool startsAtLogin = state_.autostart().IsEnabled();
    tray_.setIcon(IconICO());
    tray_.setTooltip("Norvane VPN \u2014 Private Network");
    status_ = tray_.addItem("Status: Disconnected", "Connection status");
    status_->disable();
    tray_.addSeparator();
    dashboard_ = tray_.addItem("Open Norvane VPN", "Open client dashboard");
    connection_ = tray_.addItem("Connect", "Connect or disconnect VPN");
    startAtLogin_ = tray_.addCheckboxItem(
        "Start on System Login", "Automatically launch and connect on login", startsAtLogin);
    tray_.addSeparator();
    quit_ = tray_.addItem("Quit", "Exit Norvane VPN");
    std::lock_guard lock(tasksMutex_);
    refresher_ = std::jthread([this](std::stop_token stop) { refreshStatus(stop); });
    clickHandler_ = std::jthread([this] { handleClicks(); });
  }

  ~TrayMenu() {
    // The tasks were started on the facility's ready thread; take them over before joining.
    std::jthread refresher, clickHandler;
    {
      std::lock_guard lock(tasksMutex_);
      refresher = std::move(refresher_);
      clickHandler = std::move(clickHandler_);
    }
  }

  void exit() { state_.stopTunnel(); }

 private:
  void refreshStatus(std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any tick;
    auto next = std::chrono::steady_clock::now();
    while (true) {
      next += state_.services().trayRefreshPeriod;
      {
        std::unique_lock lock(mutex);
        tick.wait_until(lock, stop, next, [] { return false; });
        if (stop.stop_requested()) return;
      }
      bool connected, tokenStored;
      std::string virtualIP;
      {
        std::shared_lock lock(state_.mu);
        virtualIP = state_.virtualIP;
        connected = state_.connected;
        tokenStored = !state_.deviceToken.empty();
      }
      TrayTitles titles = trayTitles(connected, tokenStored, virtualIP);
      status_->setTitle(titles.status);
      status_->update();
      connection_->setTitle(titles.connection);
      connection_->update();
    }
  }

  void handleClicks() {
    const std::vector<std::shared_ptr<TrayMenuItem>> items = {dashboard_, connection_,
                                                              startAtLogin_, quit_};
    while (std::optional<size_t> clicked = tray_.waitForClick(items)) {
      const std::shared_ptr<TrayMenuItem>& item = items[*clicked];
      if (item == dashboard_) {
        state_.services().browser.openBrowser(dashboardURL_);
      } else if (item == connection_) {
        toggleConnection();
      } else if (item == startAtLogin_) {
        toggleStartAtLogin();
      } else {
        state_.stopTunnel();
        tray_.quit();
        return;
      }
    }
  }

  void toggleConnection() {
    bool connected, tokenStored;
    {
      std::shared_lock lock(state_.mu);
      connected = state_.connected;
      tokenStored = !state_.deviceToken.empty();
    }
    if (connected) {
      state_.stopTunnel();
    } else if (tokenStored) {
      state_.startTunnel();
    } else {
      state_.services().browser.openBrowser(dashboardURL_);
    }
  }

  // Decided by the item's own check mark, not by the registry.
  void toggleStartAtLogin() {
    if (startAtLogin_->checked()) {
      // Registry failures are not shown: the check mark flips and the dashboard tells the truth.
      (void)state_.autostart().Disable();
      startAtLogin_->setChecked(false);
    } else {
      (void)state_.autostart().Enable();
      startAtLogin_->setChecked(true);
    }
    startAtLogin_->update();
  }

  TrayFacility& tray_;
  AgentState& state_;
  const std::string dashboardURL_;
  std::shared_ptr<TrayMenuItem> status_, dashboard_, connection_, startAtLogin_, quit_;
  std::mutex tasksMutex_;
  std::jthread refresher_;
  std::jthread clickHandler_;
};

}  // namespace

void runTray(TrayFacility& tray, AgentState& state, const std::string& dashboardURL) {
  TrayMenu menu(tray, state, dashboardURL);
  tray.run([&menu] { menu.build(); }, [&menu] { menu.exit(); });
}

}  // namespace norvane
