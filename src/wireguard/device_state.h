#pragma once

#include <optional>
#include <vector>

#include "crypto/wireguard_key.h"
#include "wireguard/wireguard_config.h"

namespace norvane {

// A peer as an interface reports it. Counters and handshake times are left out: nothing here
// decides on them.
struct WireGuardPeerState {
  WireGuardKey publicKey{};
  WireGuardKey presharedKey{};  // all zero: none
  std::optional<UdpEndpoint> endpoint;
  int64_t persistentKeepaliveInterval = 0;
  std::vector<IpNetwork> allowedIps;
  bool operator==(const WireGuardPeerState&) const = default;
};

// The peers an interface has, in the order it reports them.
struct WireGuardDeviceState {
  std::vector<WireGuardPeerState> peers;
  bool operator==(const WireGuardDeviceState&) const = default;
};

}  // namespace norvane
