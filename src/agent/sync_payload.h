#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

namespace json {
class Writer;
}

// The records that the control plane sends on the stream. A list that the message lacked or
// carried as null is nothing; an empty JSON array is an empty list.

struct ExitNode {
  int64_t NodeID = 0;
  std::string Name;
  std::string PublicKey;
  std::string VirtualIP;
};

struct SyncPeer {
  int64_t NodeID = 0;
  std::string Name;
  std::string PublicKey;
  std::string Endpoint;
  std::optional<std::vector<std::string>> AllowedIPs;
  int64_t PersistentKeepalive = 0;
  bool IsGateway = false;
};

struct SyncPayload {
  int64_t NodeID = 0;
  std::string NodeName;
  std::string VirtualIP;
  std::string SubnetCIDR;
  std::optional<std::vector<std::string>> DNSServers;
  std::optional<std::vector<std::string>> DNSSearchDomains;
  std::optional<std::vector<SyncPeer>> Peers;
  std::optional<std::vector<ExitNode>> ExitNodes;
};

// Decodes one stream message; nothing when the message is invalid and must be dropped.
std::optional<SyncPayload> decodeSyncPayload(std::string_view message);

// Writes exit nodes as the local API answers them: each with the keys of the stream message in
// the record's field order; null when the list is absent.
void writeExitNodes(json::Writer& w, const std::optional<std::vector<ExitNode>>& nodes);

}  // namespace norvane
