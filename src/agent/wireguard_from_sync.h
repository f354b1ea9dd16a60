#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/kept_sync.h"
#include "core/error.h"
#include "crypto/wireguard_key.h"
#include "platform/resolve/resolve.h"
#include "wireguard/wireguard_config.h"

namespace norvane {

// The configuration of wg0 for one sync message, kept: the private key, replace peers, and one
// peer for every entry of "peers" whose key is usable, in the message's order. The entries whose
// node_id equals a non-zero selectedExitID also route 0.0.0.0/0.
WireGuardInterfaceConfig wireGuardConfigFromSync(const KeptSync& sync,
                                                 const WireGuardKey& privateKey,
                                                 int64_t selectedExitID, NameResolver& names);

// A UDP endpoint written "host:port" or "[IPv6]:port". A host name is looked up; its first IPv4
// address wins, else its first address. Nothing when the text is malformed or the lookup fails.
std::optional<UdpEndpoint> resolveEndpoint(std::string_view text, NameResolver& names);

}  // namespace norvane
