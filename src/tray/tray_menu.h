#pragma once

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

// Runs the tray on the calling thread: builds the menu when the facility is ready, keeps the
// status line current, acts on clicks, and stops the tunnel when the tray ends. Returns when
// the facility's message loop has ended.
void runTray(TrayFacility& tray, AgentState& state, const std::string& dashboardURL);

}  // namespace norvane
