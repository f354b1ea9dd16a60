#include "agent/wireguard_from_sync.h"

#include <algorithm>
#include <boost/url/ipv4_address.hpp>
#include <boost/url/ipv6_address.hpp>

namespace norvane {

namespace {

std::optional<IpAddress> parseAddress(std::string_view text) {
  IpAddress address;
  if (text.find(':') == std::string_view::npos) {
    auto v4 = boost::urls::parse_ipv4_address(text);
    if (!v4) return std::nullopt;
    auto bytes = v4->to_bytes();
    std::copy(bytes.begin(), bytes.end(), address.bytes.begin());
    return address;
  }
  auto v6 = boost::urls::parse_ipv6_address(text);
  if (!v6) return std::nullopt;
  auto bytes = v6->to_bytes();
  std::copy(bytes.begin(), bytes.end(), address.bytes.begin());
  address.isV6 = true;
  return address;
}

// A decimal number of at most maxDigits digits, no sign.
std::optional<unsigned> parseDecimal(std::string_view text, size_t maxDigits) {
  if (text.empty() || text.size() > maxDigits) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value;
}

struct HostPort {
  std::string_view host;
  std::string_view port;
};

// Splits "host:port" or "[host]:port"; a host with a colon must be in brackets.
std::optional<HostPort> splitHostPort(std::string_view text) {
  if (!text.empty() && text.front() == '[') {
    size_t close = text.find(']');
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      return std::nullopt;
    }
    HostPort parts{text.substr(1, close - 1), text.substr(close + 2)};
    if (parts.host.find_first_of("[]") != std::string_view::npos) return std::nullopt;
    return parts;
  }
  size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  HostPort parts{text.substr(0, colon), text.substr(colon + 1)};
  if (parts.host.find_first_of(":[]") != std::string_view::npos) return std::nullopt;
  return parts;
}

const IpNetwork kDefaultRouteV4{IpAddress{}, 0};

}  // namespace

std::optional<IpNetwork> parseNetwork(std::string_view text) {
  size_t slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::optional<IpAddress> address = parseAddress(text.substr(0, slash));
  if (!address) return std::nullopt;
  const unsigned maxBits = address->isV6 ? 128 : 32;
  std::optional<unsigned> prefix = parseDecimal(text.substr(slash + 1), 3);
  if (!prefix || *prefix > maxBits) return std::nullopt;

  for (unsigned bit = *prefix; bit < maxBits; ++bit) {
    address->bytes[bit / 8] &= static_cast<uint8_t>(~(0x80u >> (bit % 8)));
  }
  return IpNetwork{*address, static_cast<int>(*prefix)};
}

std::optional<UdpEndpoint> resolveEndpoint(std::string_view text, const HostLookup& lookupHost) {
  std::optional<HostPort> parts = splitHostPort(text);
  if (!parts || parts->host.empty()) return std::nullopt;
  std::optional<unsigned> port = parseDecimal(parts->port, 5);
  if (!port || *port > 65535) return std::nullopt;

  std::optional<IpAddress> address = parseAddress(parts->host);
  if (!address) {
    Result<std::vector<IpAddress>> found = lookupHost(std::string(parts->host));
    if (!found || found->empty()) return std::nullopt;
    auto v4 =
        std::find_if(found->begin(), found->end(), [](const IpAddress& a) { return !a.isV6; });
    address = v4 != found->end() ? *v4 : found->front();
  }
  return UdpEndpoint{*address, static_cast<uint16_t>(*port)};
}

WireGuardInterfaceConfig wireGuardConfigFromSync(const SyncPayload& payload,
                                                 const WireGuardKey& privateKey,
                                                 int64_t selectedExitID,
                                                 const HostLookup& lookupHost) {
  WireGuardInterfaceConfig config;
  config.privateKey = privateKey;
  config.replacePeers = true;
  if (!payload.Peers) return config;

  for (const SyncPeer& entry : *payload.Peers) {
    std::optional<WireGuardKey> publicKey = keyFromBase64(entry.PublicKey);
    if (!publicKey) continue;

    WireGuardPeerConfig peer;
    peer.publicKey = *publicKey;
    if (entry.AllowedIPs) {
      for (const std::string& item : *entry.AllowedIPs) {
        if (std::optional<IpNetwork> network = parseNetwork(item)) {
          peer.allowedIps.push_back(*network);
        }
      }
    }
    if (selectedExitID != 0 && entry.NodeID == selectedExitID) {
      peer.allowedIps.push_back(kDefaultRouteV4);
    }
    if (!entry.Endpoint.empty()) peer.endpoint = resolveEndpoint(entry.Endpoint, lookupHost);
    peer.persistentKeepaliveInterval = entry.PersistentKeepalive;
    peer.replaceAllowedIps = true;
    config.peers.push_back(std::move(peer));
  }
  return config;
}

}  // namespace norvane
