#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "agent/agent_state.h"
#include "platform/tray/tray_facility.h"

namespace norvane {

// The status line and connection item titles for a state.
struct TrayTitles {
  std::string status;
  std::string connection;
};
TrayTitles trayTitles(bool connected, bool tokenStored, const std::string& virtualIP);

// What the menu reaches outside the agent state; tests replace these.
struct TrayActions {
  std::function<void(const std::string& url)> openBrowser;
  std::function<bool()> isEnabled;
  std::function<void()> enable;
  std::function<void()> disable;
  std::chrono::milliseconds refreshPeriod{2000};
};
TrayActions defaultTrayActions();

// Runs the tray on the calling thread: builds the menu when the facility is ready, keeps the
// status line current, acts on clicks, and stops the tunnel when the tray ends. Returns when
// the facility's message loop has ended.
void runTray(TrayFacility& tray, AgentState& state, const std::string& dashboardURL,
             TrayActions actions = defaultTrayActions());

}  // namespace norvane
