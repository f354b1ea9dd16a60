#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "crypto/wireguard_key.h"

namespace norvane {

// An IPv4 or IPv6 address; IPv4 uses the first 4 bytes.
struct IpAddress {
  bool isV6 = false;
  std::array<uint8_t, 16> bytes{};
  bool operator==(const IpAddress&) const = default;
};

// A network: the address with its host bits cleared, and the prefix length.
struct IpNetwork {
  IpAddress address;
  int prefixLength = 0;
  bool operator==(const IpNetwork&) const = default;
};

struct UdpEndpoint {
  IpAddress address;
  uint16_t port = 0;
  bool operator==(const UdpEndpoint&) const = default;
};

// One peer, in the terms of the WireGuard cross-platform configuration protocol.
struct WireGuardPeerConfig {
  WireGuardKey publicKey{};
  std::optional<UdpEndpoint> endpoint;
  int64_t persistentKeepaliveInterval = 0;  // always sent, 0 included
  bool replaceAllowedIps = true;
  std::vector<IpNetwork> allowedIps;
  bool operator==(const WireGuardPeerConfig&) const = default;
};

// The interface settings that one sync application sends: the private key, replace_peers and
// the peers; no listen port and no firewall mark.
struct WireGuardInterfaceConfig {
  WireGuardKey privateKey{};
  bool replacePeers = true;
  std::vector<WireGuardPeerConfig> peers;
  bool operator==(const WireGuardInterfaceConfig&) const = default;
};

}  // namespace norvane
