// Applying one sync message: the status fields, the peers of wg0 and the split-DNS rules.
#include <mutex>

#include "agent/agent_state.h"
#include "agent/wireguard_from_sync.h"
#include "platform/wireguard/wireguard_client.h"
#include "splitdns/split_dns.h"

namespace norvane {

namespace {

const char kInterfaceName[] = "wg0";

}  // namespace

void AgentState::applySync(std::shared_ptr<const SyncPayload> payload,
                           const std::shared_ptr<StopSignal>& session) {
  std::lock_guard serial(applicationMutex_);

  int64_t exitID;
  {
    std::unique_lock lock(mu);
    if (session && stopConnCh != session) return;
    lastPayload = payload;
    connected = true;
    virtualIP = payload->VirtualIP;
    dnsServers = payload->DNSServers;
    dnsDomains = payload->DNSSearchDomains;
    exitNodes = payload->ExitNodes;
    peersCount = payload->Peers ? static_cast<int64_t>(payload->Peers->size()) : 0;
    exitID = selectedExitID;
  }

  WireGuardClient client = services_.wireguard.open();
  const WireGuardInterfaceConfig config =
      wireGuardConfigFromSync(*payload, privKey, exitID, services_.names);
  // Best effort: without a WireGuard installation the status still shows what was received.
  (void)client.configureDevice(kInterfaceName, config);

  std::function<bool()> stillWanted;
  if (session) stillWanted = [session] { return !session->raised(); };
  splitDns_.ApplySplitDNS(kInterfaceName,
                          payload->DNSSearchDomains.value_or(std::vector<std::string>{}),
                          payload->DNSServers.value_or(std::vector<std::string>{}), stillWanted);
  (void)client.close();
}

}  // namespace norvane
