#include "agent/kept_sync.h"

namespace norvane {

KeptSync keepSync(const SyncPayload& payload) {
  KeptSync kept;
  kept.virtualIP = payload.VirtualIP;
  kept.dnsServers = payload.DNSServers;
  kept.dnsDomains = payload.DNSSearchDomains;
  kept.exitNodes = payload.ExitNodes;
  if (!payload.Peers) return kept;

  kept.peersCount = static_cast<int64_t>(payload.Peers->size());
  kept.peers.reserve(payload.Peers->size());
  for (const SyncPeer& entry : *payload.Peers) {
    std::optional<WireGuardKey> publicKey = keyFromBase64(entry.PublicKey);
    if (!publicKey) continue;
    KeptPeer peer;
    peer.nodeID = entry.NodeID;
    peer.publicKey = *publicKey;
    if (entry.AllowedIPs) {
      for (const std::string& item : *entry.AllowedIPs) {
        if (std::optional<IpNetwork> network = parseIpNetwork(item)) {
          peer.allowedIps.push_back(*network);
        }
      }
      peer.allowedIps.shrink_to_fit();
    }
    peer.endpoint = entry.Endpoint;
    peer.persistentKeepalive = entry.PersistentKeepalive;
    kept.peers.push_back(std::move(peer));
  }
  kept.peers.shrink_to_fit();
  return kept;
}

}  // namespace norvane
