// The connection supervisor: startTunnel, stopTunnel and the stream sessions.
#include <mutex>

#include "agent/agent_state.h"
#include "agent/stream_url.h"
#include "core/log.h"
#include "platform/memory/memory.h"
#include "platform/start_thread.h"
#include "splitdns/split_dns.h"

namespace norvane {

namespace {

// Runs stream sessions one after another until the stop signal is raised. A supervisor that was
// stopped leaves the state alone: a newer supervisor may own it by now.
void superviseStream(AgentState& state, std::shared_ptr<StopSignal> stop) {
  // Copied now: whoever waits for this hook may free the state as soon as it runs.
  const std::function<void()> ended = state.services().supervisorEnded;
  while (!stop->raised()) {
    if (Result<void> session = state.runWS(stop); !session) {
      logLine("VPN stream disconnected: " + session.error().message());
    }
    {
      std::unique_lock lock(state.mu);
      if (state.stopConnCh == stop) state.connected = false;
    }
    if (stop->waitFor(state.services().reconnectPause)) break;
  }
  if (ended) ended();
}

}  // namespace

void AgentState::startTunnel() {
  std::shared_ptr<StopSignal> stop;
  {
    std::unique_lock lock(mu);
    if (deviceToken.empty() || stopConnCh) return;
    stop = std::make_shared<StopSignal>();
    stopConnCh = stop;
  }
  if (services_.supervisorStarted) services_.supervisorStarted();
  // Detached: the state lives as long as the process, and nothing waits for a supervisor.
  startThread([this, stop = std::move(stop)]() mutable {
    superviseStream(*this, std::move(stop));
  }).detach();
}

void AgentState::stopTunnel() {
  {
    std::unique_lock lock(mu);
    if (stopConnCh) {
      stopConnCh->raise();
      stopConnCh.reset();
    }
    // Closing here is what wakes a session blocked in a read.
    if (wsConn) {
      wsConn->close();
      wsConn.reset();
    }
    connected = false;
  }
  splitDns_.RemoveSplitDNS("wg0");
}

void AgentState::closeStream() {
  std::unique_lock lock(mu);
  if (!stopConnCh || !wsConn) return;
  // The session's read fails, and the supervisor goes on as after any broken stream.
  wsConn->close();
  wsConn.reset();
}

Result<void> AgentState::runWS(const std::shared_ptr<StopSignal>& stop) {
  std::string url;
  std::string token;
  {
    std::shared_lock lock(mu);
    url = serverURL;
    token = deviceToken;
  }

  Result<std::string> stream = streamURL(url);
  if (!stream) return fail(stream.error());
  Result<std::shared_ptr<StreamConnection>> dialed =
      services_.streams.dial(*stream, {{"Authorization", "Bearer " + token}});
  if (!dialed) return fail(dialed.error());
  std::shared_ptr<StreamConnection> conn = std::move(*dialed);

  bool current;
  {
    std::unique_lock lock(mu);
    current = stopConnCh == stop;
    // A stopped supervisor must not put its connection where stopTunnel or a newer supervisor
    // would look for theirs.
    if (current) wsConn = conn;
  }
  if (!current) {
    conn->close();
    return {};
  }

  for (;;) {
    if (stop->raised()) {
      conn->close();
      return {};
    }
    Result<std::string> message = conn->readMessage();
    if (!message) {
      conn->close();
      return fail(message.error());
    }
    std::optional<SyncPayload> payload = decodeSyncPayload(*message);
    if (!payload) continue;
    applySync(std::make_shared<const SyncPayload>(std::move(*payload)), stop);
    // What decoding and applying the message took besides the kept message is free by now.
    returnFreedMemory();
  }
}

}  // namespace norvane
