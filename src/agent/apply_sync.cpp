// Applying one sync message: the status fields, the peers of wg0 and the split-DNS rules.
#include <mutex>
#include <optional>
#include <string>

#include "agent/agent_state.h"
#include "agent/wireguard_from_sync.h"
#include "core/log.h"
#include "platform/wireguard/wireguard_client.h"
#include "splitdns/split_dns.h"

namespace norvane {

namespace {

const char kInterfaceName[] = "wg0";

// Keeps the state's wireguardError in step with an application's result. Every message of a
// stream meets the same missing interface, so a failure is logged only when it differs from
// the one before.
void recordWireGuardOutcome(AgentState& state, const Result<void>& configured) {
  std::optional<std::string> failure;
  if (!configured) failure = configured.error().message();
  bool changed;
  {
    std::unique_lock lock(state.mu);
    changed = failure != state.wireguardError;
    state.wireguardError = failure;
  }
  if (failure && changed) logLine("WireGuard wg0 not configured: " + *failure);
}

}  // namespace

void AgentState::applySync(std::shared_ptr<const SyncPayload> payload,
                           const std::shared_ptr<StopSignal>& session) {
  applySync(std::make_shared<const KeptSync>(keepSync(*payload)), session);
}

void AgentState::applySync(std::shared_ptr<const KeptSync> sync,
                           const std::shared_ptr<StopSignal>& session) {
  std::lock_guard serial(applicationMutex_);

  int64_t exitID;
  {
    std::unique_lock lock(mu);
    if (session && stopConnCh != session) return;
    lastPayload = sync;
    connected = true;
    virtualIP = sync->virtualIP;
    dnsServers = sync->dnsServers;
    dnsDomains = sync->dnsDomains;
    exitNodes = sync->exitNodes;
    peersCount = sync->peersCount;
    exitID = selectedExitID;
  }

  WireGuardClient client = services_.wireguard.open();
  const WireGuardInterfaceConfig config =
      wireGuardConfigFromSync(*sync, privKey, exitID, services_.names);
  // Without a WireGuard installation the status still shows what was received, and says why
  // wg0 is not programmed.
  recordWireGuardOutcome(*this, client.configureDevice(kInterfaceName, config));

  std::function<bool()> stillWanted;
  if (session) stillWanted = [session] { return !session->raised(); };
  splitDns_.ApplySplitDNS(kInterfaceName, sync->dnsDomains.value_or(std::vector<std::string>{}),
                          sync->dnsServers.value_or(std::vector<std::string>{}), stillWanted);
  (void)client.close();
}

}  // namespace norvane
