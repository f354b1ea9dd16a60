#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "crypto/wireguard_key.h"
#include "wireguard/wireguard_config.h"

namespace norvane {

// One peer entry of a set request. An entry that removes its peer gives nothing else.
struct WireGuardPeerChange {
  WireGuardKey publicKey{};
  bool remove = false;
  std::optional<WireGuardKey> presharedKey;  // given: set to it; all zero clears it
  std::optional<UdpEndpoint> endpoint;
  int64_t persistentKeepaliveInterval = 0;  // always sent, 0 included
  bool replaceAllowedIps = false;
  std::vector<IpNetwork> allowedIps;
  bool operator==(const WireGuardPeerChange&) const = default;
};

// One set request of the configuration protocol, in the terms both back ends' forms share: the
// private key, whether the listed peers replace all others, and the peer entries in order.
struct WireGuardSetRequest {
  WireGuardKey privateKey{};
  bool replacePeers = false;
  std::vector<WireGuardPeerChange> peers;
  bool operator==(const WireGuardSetRequest&) const = default;
};

}  // namespace norvane
