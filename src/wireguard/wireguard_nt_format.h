#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/error.h"
#include "crypto/wireguard_key.h"
#include "wireguard/device_state.h"
#include "wireguard/set_request.h"

namespace norvane {

// WireGuard-NT's configuration buffer, as its public API documents it and as both
// WireGuardSetConfiguration and WireGuardGetConfiguration use it: the interface record, then each
// peer record followed by its allowed-IP records. Records are 80, 136 and 24 bytes, so each
// begins 8-byte aligned; numbers are little-endian, ports in network order, and addresses use
// Windows' address families.
namespace nt {

inline constexpr size_t kInterfaceSize = 80, kPeerSize = 136, kAllowedIpSize = 24;
inline constexpr uint16_t kFamilyV4 = 2, kFamilyV6 = 23;

inline constexpr uint32_t kInterfaceHasPublicKey = 1u << 0;
inline constexpr uint32_t kInterfaceHasPrivateKey = 1u << 1;
inline constexpr uint32_t kInterfaceHasListenPort = 1u << 2;
inline constexpr uint32_t kInterfaceReplacePeers = 1u << 3;

inline constexpr uint32_t kPeerHasPublicKey = 1u << 0;
inline constexpr uint32_t kPeerHasPresharedKey = 1u << 1;
inline constexpr uint32_t kPeerHasPersistentKeepalive = 1u << 2;
inline constexpr uint32_t kPeerHasEndpoint = 1u << 3;
inline constexpr uint32_t kPeerReplaceAllowedIps = 1u << 5;
inline constexpr uint32_t kPeerRemove = 1u << 6;
inline constexpr uint32_t kPeerUpdateOnly = 1u << 7;

struct Peer {
  uint32_t flags = 0;
  WireGuardKey publicKey{};
  WireGuardKey presharedKey{};
  uint16_t persistentKeepalive = 0;
  std::optional<UdpEndpoint> endpoint;  // none: an address family other than IPv4 and IPv6
  uint64_t txBytes = 0, rxBytes = 0;
  uint64_t lastHandshake = 0;  // 100-ns intervals since 1601
  std::vector<IpNetwork> allowedIps;
  bool operator==(const Peer&) const = default;
};

struct Interface {
  uint32_t flags = 0;
  uint16_t listenPort = 0;
  WireGuardKey privateKey{};
  WireGuardKey publicKey{};
  std::vector<Peer> peers;
  bool operator==(const Interface&) const = default;
};

std::vector<std::byte> encode(const Interface& configuration);

// Fails when the buffer ends inside a record or an allowed IP is not an IPv4 or IPv6 network.
Result<Interface> decode(std::span<const std::byte> buffer);

}  // namespace nt

// A set request in the driver's form. Fails for a keepalive that its 16 bits cannot hold:
// cutting the number down would set another interval.
Result<nt::Interface> wireGuardNtSetRequest(const WireGuardSetRequest& request);

// The peers of a configuration the driver reported; settings without their flag are unset.
WireGuardDeviceState wireGuardNtDeviceState(const nt::Interface& configuration);

}  // namespace norvane
