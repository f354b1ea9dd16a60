#include "agent/wireguard_from_sync.h"

#include <algorithm>

namespace norvane {

namespace {

const IpNetwork kDefaultRouteV4{IpAddress{}, 0};

}  // namespace

std::optional<UdpEndpoint> resolveEndpoint(std::string_view text, NameResolver& names) {
  std::optional<HostAndPort> parts = splitHostPort(text);
  if (!parts || parts->host.empty()) return std::nullopt;
  std::optional<uint16_t> port = parsePort(parts->port);
  if (!port) return std::nullopt;

  std::optional<IpAddress> address = parseIpAddress(parts->host);
  if (!address) {
    Result<std::vector<IpAddress>> found = names.lookup(std::string(parts->host));
    if (!found || found->empty()) return std::nullopt;
    auto v4 =
        std::find_if(found->begin(), found->end(), [](const IpAddress& a) { return !a.isV6; });
    address = v4 != found->end() ? *v4 : found->front();
  }
  return UdpEndpoint{*address, *port};
}

WireGuardInterfaceConfig wireGuardConfigFromSync(const KeptSync& sync,
                                                 const WireGuardKey& privateKey,
                                                 int64_t selectedExitID, NameResolver& names) {
  WireGuardInterfaceConfig config;
  config.privateKey = privateKey;
  config.replacePeers = true;
  // Built in place: a message may carry many thousand peers.
  config.peers.reserve(sync.peers.size());
  for (const KeptPeer& entry : sync.peers) {
    WireGuardPeerConfig& peer = config.peers.emplace_back();
    peer.publicKey = entry.publicKey;
    peer.allowedIps.reserve(entry.allowedIps.size() + 1);
    peer.allowedIps = entry.allowedIps;
    if (selectedExitID != 0 && entry.nodeID == selectedExitID) {
      peer.allowedIps.push_back(kDefaultRouteV4);
    }
    if (!entry.endpoint.empty()) peer.endpoint = resolveEndpoint(entry.endpoint, names);
    peer.persistentKeepaliveInterval = entry.persistentKeepalive;
    peer.replaceAllowedIps = true;
  }
  return config;
}

}  // namespace norvane
