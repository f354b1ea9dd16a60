#include "wireguard/wireguard_nt_format.h"

#include <cstring>
#include <string>

namespace norvane {
namespace nt {
namespace {

// Byte offsets inside the records.
constexpr size_t kInterfaceFlags = 0, kInterfaceListenPort = 4, kInterfacePrivateKey = 6,
                 kInterfacePublicKey = 38, kInterfacePeersCount = 72;
constexpr size_t kPeerFlags = 0, kPeerPublicKey = 8, kPeerPresharedKey = 40, kPeerKeepalive = 72,
                 kPeerEndpoint = 76, kPeerTxBytes = 104, kPeerRxBytes = 112,
                 kPeerLastHandshake = 120, kPeerAllowedIpsCount = 128;
// Inside the endpoint, a SOCKADDR_INET: the family, the port, then the IPv4 address, or the
// IPv6 flow information and address.
constexpr size_t kEndpointPort = 2, kEndpointV4Address = 4, kEndpointV6Address = 8;
constexpr size_t kAllowedIpFamily = 16, kAllowedIpCidr = 18;

class Writer {
 public:
  explicit Writer(std::vector<std::byte>& buffer) : buffer_(buffer) {}

  // A zeroed record of `size` bytes; the put functions fill it at offsets within it.
  void begin(size_t size) {
    record_ = buffer_.size();
    buffer_.resize(record_ + size);
  }
  void putLittle(size_t offset, uint64_t value, size_t bytes) {
    for (size_t i = 0; i < bytes; ++i) {
      buffer_[record_ + offset + i] = static_cast<std::byte>(value >> (8 * i));
    }
  }
  void putBytes(size_t offset, const uint8_t* bytes, size_t count) {
    std::memcpy(buffer_.data() + record_ + offset, bytes, count);
  }
  void putEndpoint(size_t offset, const UdpEndpoint& endpoint) {
    const IpAddress& address = endpoint.address;
    putLittle(offset, address.isV6 ? kFamilyV6 : kFamilyV4, 2);
    putLittle(offset + kEndpointPort,
              static_cast<uint16_t>(endpoint.port >> 8 | endpoint.port << 8), 2);
    if (address.isV6) {
      putBytes(offset + kEndpointV6Address, address.bytes.data(), 16);
    } else {
      putBytes(offset + kEndpointV4Address, address.bytes.data(), 4);
    }
  }

 private:
  std::vector<std::byte>& buffer_;
  size_t record_ = 0;
};

class Reader {
 public:
  explicit Reader(std::span<const std::byte> buffer) : buffer_(buffer) {}

  // Moves to the next record of `size` bytes; false when the buffer ends inside it.
  bool next(size_t size) {
    if (buffer_.size() - end_ < size) return false;
    record_ = end_;
    end_ += size;
    return true;
  }
  size_t left() const { return buffer_.size() - end_; }
  uint64_t little(size_t offset, size_t bytes) const {
    uint64_t value = 0;
    for (size_t i = 0; i < bytes; ++i) {
      value |= static_cast<uint64_t>(buffer_[record_ + offset + i]) << (8 * i);
    }
    return value;
  }
  void bytes(size_t offset, uint8_t* out, size_t count) const {
    std::memcpy(out, buffer_.data() + record_ + offset, count);
  }
  std::optional<UdpEndpoint> endpoint(size_t offset) const {
    uint16_t family = static_cast<uint16_t>(little(offset, 2));
    if (family != kFamilyV4 && family != kFamilyV6) return std::nullopt;
    UdpEndpoint endpoint;
    uint16_t port = static_cast<uint16_t>(little(offset + kEndpointPort, 2));
    endpoint.port = static_cast<uint16_t>(port >> 8 | port << 8);
    endpoint.address.isV6 = family == kFamilyV6;
    if (endpoint.address.isV6) {
      bytes(offset + kEndpointV6Address, endpoint.address.bytes.data(), 16);
    } else {
      bytes(offset + kEndpointV4Address, endpoint.address.bytes.data(), 4);
    }
    return endpoint;
  }

 private:
  std::span<const std::byte> buffer_;
  size_t record_ = 0, end_ = 0;
};

std::unexpected<Error> malformed(const std::string& what) {
  return fail("malformed WireGuard-NT configuration: " + what);
}

}  // namespace

std::vector<std::byte> encode(const Interface& configuration) {
  std::vector<std::byte> buffer;
  Writer out(buffer);
  out.begin(kInterfaceSize);
  out.putLittle(kInterfaceFlags, configuration.flags, 4);
  out.putLittle(kInterfaceListenPort, configuration.listenPort, 2);
  out.putBytes(kInterfacePrivateKey, configuration.privateKey.data(), 32);
  out.putBytes(kInterfacePublicKey, configuration.publicKey.data(), 32);
  out.putLittle(kInterfacePeersCount, configuration.peers.size(), 4);
  for (const Peer& peer : configuration.peers) {
    out.begin(kPeerSize);
    out.putLittle(kPeerFlags, peer.flags, 4);
    out.putBytes(kPeerPublicKey, peer.publicKey.data(), 32);
    out.putBytes(kPeerPresharedKey, peer.presharedKey.data(), 32);
    out.putLittle(kPeerKeepalive, peer.persistentKeepalive, 2);
    if (peer.endpoint) out.putEndpoint(kPeerEndpoint, *peer.endpoint);
    out.putLittle(kPeerTxBytes, peer.txBytes, 8);
    out.putLittle(kPeerRxBytes, peer.rxBytes, 8);
    out.putLittle(kPeerLastHandshake, peer.lastHandshake, 8);
    out.putLittle(kPeerAllowedIpsCount, peer.allowedIps.size(), 4);
    for (const IpNetwork& network : peer.allowedIps) {
      out.begin(kAllowedIpSize);
      out.putBytes(0, network.address.bytes.data(), network.address.isV6 ? 16 : 4);
      out.putLittle(kAllowedIpFamily, network.address.isV6 ? kFamilyV6 : kFamilyV4, 2);
      out.putLittle(kAllowedIpCidr, static_cast<uint8_t>(network.prefixLength), 1);
    }
  }
  return buffer;
}

Result<Interface> decode(std::span<const std::byte> buffer) {
  Reader in(buffer);
  if (!in.next(kInterfaceSize)) return malformed("no interface record");
  Interface configuration;
  configuration.flags = static_cast<uint32_t>(in.little(kInterfaceFlags, 4));
  configuration.listenPort = static_cast<uint16_t>(in.little(kInterfaceListenPort, 2));
  in.bytes(kInterfacePrivateKey, configuration.privateKey.data(), 32);
  in.bytes(kInterfacePublicKey, configuration.publicKey.data(), 32);
  uint64_t peers = in.little(kInterfacePeersCount, 4);
  if (peers > in.left() / kPeerSize) return malformed("more peers than the buffer holds");
  configuration.peers.reserve(peers);

  for (uint64_t p = 0; p < peers; ++p) {
    if (!in.next(kPeerSize)) return malformed("the buffer ends inside a peer");
    Peer& peer = configuration.peers.emplace_back();
    peer.flags = static_cast<uint32_t>(in.little(kPeerFlags, 4));
    in.bytes(kPeerPublicKey, peer.publicKey.data(), 32);
    in.bytes(kPeerPresharedKey, peer.presharedKey.data(), 32);
    peer.persistentKeepalive = static_cast<uint16_t>(in.little(kPeerKeepalive, 2));
    peer.endpoint = in.endpoint(kPeerEndpoint);
    peer.txBytes = in.little(kPeerTxBytes, 8);
    peer.rxBytes = in.little(kPeerRxBytes, 8);
    peer.lastHandshake = in.little(kPeerLastHandshake, 8);
    uint64_t allowedIps = in.little(kPeerAllowedIpsCount, 4);
    if (allowedIps > in.left() / kAllowedIpSize) {
      return malformed("more allowed IPs than the buffer holds");
    }
    peer.allowedIps.reserve(allowedIps);
    for (uint64_t a = 0; a < allowedIps; ++a) {
      in.next(kAllowedIpSize);
      IpNetwork network;
      uint64_t family = in.little(kAllowedIpFamily, 2);
      if (family != kFamilyV4 && family != kFamilyV6) {
        return malformed("allowed IP of address family " + std::to_string(family));
      }
      network.address.isV6 = family == kFamilyV6;
      in.bytes(0, network.address.bytes.data(), network.address.isV6 ? 16 : 4);
      network.prefixLength = static_cast<int>(in.little(kAllowedIpCidr, 1));
      if (network.prefixLength > (network.address.isV6 ? 128 : 32)) {
        return malformed("allowed IP prefix length " + std::to_string(network.prefixLength));
      }
      peer.allowedIps.push_back(network);
    }
  }
  return configuration;
}

}  // namespace nt

Result<nt::Interface> wireGuardNtSetRequest(const WireGuardSetRequest& request) {
  nt::Interface configuration;
  configuration.flags =
      nt::kInterfaceHasPrivateKey | (request.replacePeers ? nt::kInterfaceReplacePeers : 0);
  configuration.privateKey = request.privateKey;
  configuration.peers.reserve(request.peers.size());
  for (const WireGuardPeerChange& entry : request.peers) {
    nt::Peer& peer = configuration.peers.emplace_back();
    peer.publicKey = entry.publicKey;
    if (entry.remove) {
      peer.flags = nt::kPeerHasPublicKey | nt::kPeerRemove;
      continue;
    }
    if (entry.persistentKeepaliveInterval < 0 || entry.persistentKeepaliveInterval > 65535) {
      return fail("persistent keepalive interval out of range: " +
                  std::to_string(entry.persistentKeepaliveInterval));
    }
    peer.flags = nt::kPeerHasPublicKey | nt::kPeerHasPersistentKeepalive |
                 (entry.presharedKey ? nt::kPeerHasPresharedKey : 0) |
                 (entry.endpoint ? nt::kPeerHasEndpoint : 0) |
                 (entry.replaceAllowedIps ? nt::kPeerReplaceAllowedIps : 0);
    if (entry.presharedKey) peer.presharedKey = *entry.presharedKey;
    peer.persistentKeepalive = static_cast<uint16_t>(entry.persistentKeepaliveInterval);
    peer.endpoint = entry.endpoint;
    peer.allowedIps = entry.allowedIps;
  }
  return configuration;
}

WireGuardDeviceState wireGuardNtDeviceState(const nt::Interface& configuration) {
  WireGuardDeviceState state;
  state.peers.reserve(configuration.peers.size());
  for (const nt::Peer& reported : configuration.peers) {
    WireGuardPeerState& peer = state.peers.emplace_back();
    peer.publicKey = reported.publicKey;
    if (reported.flags & nt::kPeerHasPresharedKey) peer.presharedKey = reported.presharedKey;
    if (reported.flags & nt::kPeerHasEndpoint) peer.endpoint = reported.endpoint;
    if (reported.flags & nt::kPeerHasPersistentKeepalive) {
      peer.persistentKeepaliveInterval = reported.persistentKeepalive;
    }
    peer.allowedIps = reported.allowedIps;
  }
  return state;
}

}  // namespace norvane
