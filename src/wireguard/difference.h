#pragma once

#include "wireguard/device_state.h"
#include "wireguard/set_request.h"
#include "wireguard/wireguard_config.h"

namespace norvane {

// The one set request that brings an interface from `current` to what `wanted`, sent as one
// request, would leave on it: allowed IPs belong to one peer at a time, so a later entry takes
// an address from an earlier one, and entries of the same key make one peer.
//
// The request sets the private key, removes every peer that would not remain (peers that
// something else added among them), and writes each peer that is new or differs in endpoint,
// keepalive, allowed IPs (as a set) or preshared key in full, with replace_allowed_ips. A peer
// that is already as wanted is left out, so it keeps its session; replace_peers is never sent.
// A peer that `wanted` gives no endpoint keeps the one it has, which may be the address it
// last wrote from.
WireGuardSetRequest planDifference(const WireGuardDeviceState& current,
                                   const WireGuardInterfaceConfig& wanted);

}  // namespace norvane
