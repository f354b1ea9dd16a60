#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/wireguard_key.h"
#include "wireguard/wireguard_config.h"

namespace norvane {

// An in-memory WireGuard interface that answers the configuration protocol as user-space
// WireGuard and WireGuard-NT do: get requests report it, set requests change it line by line
// (replace_peers, remove, update_only, replace_allowed_ips), and an allowed IP belongs to one
// peer at a time. Each peer carries the number of its creation and the device counts the peer
// entries of the set requests it applied, so a test sees whether a request re-created a peer
// or wrote one at all.
class FakeWireGuardDevice {
 public:
  struct Peer {
    WireGuardKey publicKey{};
    WireGuardKey presharedKey{};
    std::optional<UdpEndpoint> endpoint;
    uint16_t keepalive = 0;
    std::vector<IpNetwork> allowedIps;  // in the order they were added
    uint64_t creation = 0;              // 1 for the first peer the device created, and so on
    bool operator==(const Peer&) const = default;
  };

  struct Snapshot {
    std::optional<WireGuardKey> privateKey;
    uint64_t peerEntries = 0;
    std::vector<Peer> peers;  // in the order of their creation
    bool operator==(const Snapshot&) const = default;

    const Peer* find(const WireGuardKey& publicKey) const;
    // One line per item; parse() reads it back, for a device in another process.
    std::string describe() const;
    static Snapshot parse(std::string_view description);
  };

  // One request of the text protocol, from "get=1" or "set=1" through its empty line; the
  // reply. An invalid set request stops at the line at fault, as user-space WireGuard does.
  std::string uapi(std::string_view request);

  // The buffer WireGuardGetConfiguration fills, and WireGuardSetConfiguration: a Win32 error
  // code, 0 on success.
  std::vector<std::byte> ntConfiguration() const;
  uint32_t applyNt(std::span<const std::byte> buffer);

  const Snapshot& snapshot() const { return state_; }

 private:
  Peer* find(const WireGuardKey& publicKey);
  Peer& create(const WireGuardKey& publicKey);
  void remove(const WireGuardKey& publicKey);
  void addAllowedIp(Peer& peer, IpNetwork network);
  std::string get() const;
  // The errno of the first line at fault, 0 when every line was applied.
  int set(std::string_view lines);

  Snapshot state_;
  uint64_t created_ = 0;
};

}  // namespace norvane
