#include "tray/tray_menu.h"

#include <mutex>
#include <shared_mutex>
#include <thread>

#include "platform/start_thread.h"
#include "tray/icon.h"

namespace norvane {

TrayTitles trayTitles(bool connected, bool tokenStored, const std::string& virtualIP) {
  if (connected) return {"Connected (" + virtualIP + ")", "Disconnect"};
  if (tokenStored) return {"Status: Reconnecting...", "Disconnect"};
  return {"Status: Disconnected", "Connect"};
}

namespace {

// The menu, its click handler task and its status refresher, which the facility ticks. The task
// stops when the menu goes away, which happens only in tests: the shipped process ends without
// unwinding.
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
    tray_.runEvery(state_.services().trayRefreshPeriod, [this] { refreshStatus(); });
    std::lock_guard lock(tasksMutex_);
    clickHandler_ = startThread([this] { handleClicks(); });
  }

  ~TrayMenu() {
    // The task was started on the facility's ready thread; take it over before joining.
    std::thread clickHandler;
    {
      std::lock_guard lock(tasksMutex_);
      clickHandler = std::move(clickHandler_);
    }
    if (clickHandler.joinable()) clickHandler.join();
  }

  void exit() { state_.stopTunnel(); }

 private:
  // One tick of the status refresher; the facility runs it on its message loop's thread.
  void refreshStatus() {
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
  std::thread clickHandler_;
};

}  // namespace

void runTray(TrayFacility& tray, AgentState& state, const std::string& dashboardURL) {
  TrayMenu menu(tray, state, dashboardURL);
  tray.run([&menu] { menu.build(); }, [&menu] { menu.exit(); });
}

}  // namespace norvane
