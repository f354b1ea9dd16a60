#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "agent/sync_payload.h"
#include "crypto/wireguard_key.h"
#include "net/ip_address.h"

namespace norvane {

// What the state keeps of the sync message applied last: what the front ends show and what a
// re-application needs, with each peer's key and allowed IPs decoded once. The decoded message
// also carries every text as it came (names, keys, addresses); with many peers this form takes
// about half its memory.
struct KeptPeer {
  int64_t nodeID = 0;
  WireGuardKey publicKey{};
  std::vector<IpNetwork> allowedIps;  // the items that parse, in the message's order
  std::string endpoint;               // as written: a host name is looked up at each application
  int64_t persistentKeepalive = 0;
};

struct KeptSync {
  std::string virtualIP;
  std::optional<std::vector<std::string>> dnsServers;
  std::optional<std::vector<std::string>> dnsDomains;
  std::optional<std::vector<ExitNode>> exitNodes;
  int64_t peersCount = 0;       // every entry of "peers", those with an unusable key too
  std::vector<KeptPeer> peers;  // the entries whose key is usable, in the message's order
};

KeptSync keepSync(const SyncPayload& payload);

}  // namespace norvane
