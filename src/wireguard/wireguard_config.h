#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "crypto/wireguard_key.h"
#include "net/ip_address.h"

namespace norvane {

// One peer, in the terms of the WireGuard cross-platform configuration protocol.
struct WireGuardPeerConfig {
  WireGuardKey publicKey{};
  std::optional<UdpEndpoint> endpoint;
  int64_t persistentKeepaliveInterval = 0;  // always sent, 0 included
  bool replaceAllowedIps = true;
  std::vector<IpNetwork> allowedIps;
  bool operator==(const WireGuardPeerConfig&) const = default;
};

// The interface settings that one sync application wants: the private key, replace_peers and
// the peers; no listen port and no firewall mark. The client sends only the difference to what
// the interface has (see planDifference).
struct WireGuardInterfaceConfig {
  WireGuardKey privateKey{};
  bool replacePeers = true;
  std::vector<WireGuardPeerConfig> peers;
  bool operator==(const WireGuardInterfaceConfig&) const = default;
};

}  // namespace norvane
