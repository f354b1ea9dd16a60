#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "agent/agent_services.h"
#include "agent/kept_sync.h"
#include "agent/stop_signal.h"
#include "agent/sync_payload.h"
#include "autostart/autostart.h"
#include "core/error.h"
#include "crypto/wireguard_key.h"
#include "splitdns/split_dns.h"

namespace norvane {

// The one central record of the client. Every field that changes after construction is guarded
// by mu; stateDir, privKey and pubKey are fixed at construction and read without it.
class AgentState {
 public:
  AgentState(std::string serverURL, std::string stateDir, WireGuardKey privKey,
             std::string deviceToken, AgentServices services);
  AgentState(const AgentState&) = delete;
  AgentState& operator=(const AgentState&) = delete;

  mutable std::shared_mutex mu;
  std::string serverURL;
  const std::string stateDir;
  const WireGuardKey privKey;
  const WireGuardKey pubKey;
  std::string deviceToken;
  bool connected = false;
  std::string virtualIP;
  std::optional<std::vector<std::string>> dnsServers;
  std::optional<std::vector<std::string>> dnsDomains;
  std::optional<std::vector<ExitNode>> exitNodes;
  int64_t selectedExitID = 0;
  int64_t peersCount = 0;
  std::shared_ptr<const KeptSync> lastPayload;  // what is kept of the message applied last
  // Why the last application could not program wg0; nothing once an application has succeeded.
  std::optional<std::string> wireguardError;
  std::shared_ptr<StreamConnection> wsConn;
  std::shared_ptr<StopSignal> stopConnCh;

  // Stores the token in memory and in device.token.
  void saveToken(const std::string& token);
  // Forgets the token and deletes device.token.
  void clearToken();

  // Starts the connection supervisor when a token is stored and none runs.
  void startTunnel();
  // Stops the supervisor, closes the stream, clears connected and removes the split-DNS rules.
  void stopTunnel();
  // Closes the open stream of the running supervisor, which then dials again after its pause:
  // for when the machine woke or its network changed, after which the stream is likely dead
  // although no read has failed yet. Without a supervisor or an open stream nothing happens.
  void closeStream();
  // Records the message and programs WireGuard and split DNS from it. A stream session passes
  // its stop signal: the message is then applied only while that supervisor is the current one,
  // and its split-DNS rules are not put back once the supervisor has been stopped.
  void applySync(std::shared_ptr<const SyncPayload> payload,
                 const std::shared_ptr<StopSignal>& session = nullptr);
  // The same for a message already kept: a re-application of lastPayload.
  void applySync(std::shared_ptr<const KeptSync> sync,
                 const std::shared_ptr<StopSignal>& session = nullptr);
  // One stream session of the supervisor whose signal is given.
  Result<void> runWS(const std::shared_ptr<StopSignal>& stop);

  const AgentServices& services() const { return services_; }
  Autostart& autostart() { return autostart_; }
  SplitDns& splitDns() { return splitDns_; }

 private:
  AgentServices services_;
  Autostart autostart_;
  SplitDns splitDns_;
  // wg0 and the NRPT belong to the machine, so applications are serialised: held from the
  // recording to the last PowerShell run, it makes the message recorded last the one that the
  // interface and the rules end up with.
  std::mutex applicationMutex_;
};

// Creates the state folder, deletes the temporary files that interrupted writes left there,
// loads or creates the WireGuard key, loads a stored device token.
Result<std::unique_ptr<AgentState>> newAgentState(const std::string& serverURL,
                                                  const std::string& stateDir,
                                                  AgentServices services);

}  // namespace norvane
