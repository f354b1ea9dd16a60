#pragma once

#include <chrono>
#include <functional>

#include "core/clock.h"
#include "platform/browser/browser.h"
#include "platform/host/host.h"
#include "platform/http_client/http_client.h"
#include "platform/process/process.h"
#include "platform/resolve/resolve.h"
#include "platform/websocket/websocket.h"
#include "platform/wireguard/wireguard_client.h"

namespace norvane {

// Everything the agent does to the machine or asks of it, handed to the agent state when it is
// made: main.cpp builds the real ones, tests hand in recording fakes. The state's split-DNS
// queue and start at login run their tools through `tools`.
struct AgentServices {
  StreamDialer& streams;
  NameResolver& names;
  WireGuardClientFactory& wireguard;
  ToolRunner& tools;
  HttpClient& http;
  Browser& browser;
  HostFacts& host;
  Clock& clock;

  // The pause between stream sessions and the tray's refresh period.
  std::chrono::milliseconds reconnectPause{3000};
  std::chrono::milliseconds trayRefreshPeriod{2000};

  // Told by startTunnel when it starts a supervisor, and by the supervisor as its last step;
  // tests use them to know when every supervisor has ended.
  std::function<void()> supervisorStarted{};
  std::function<void()> supervisorEnded{};
};

}  // namespace norvane
