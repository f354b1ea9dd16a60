#include "fake_wireguard_device.h"

#include <algorithm>
#include <charconv>
#include <sstream>

#include "net/ip_address.h"
#include "wireguard/uapi.h"
#include "wireguard/wireguard_nt_format.h"

namespace norvane {
namespace {

constexpr int kInvalid = 22;  // EINVAL, as user-space WireGuard answers a line it cannot take
constexpr uint32_t kErrorInvalidParameter = 87;
constexpr WireGuardKey kNoKey{};

template <typename Number>
std::optional<Number> number(std::string_view text) {
  Number value{};
  auto [end, code] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (code != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

IpNetwork masked(IpNetwork network) {
  const int bits = network.address.isV6 ? 128 : 32;
  for (int bit = network.prefixLength; bit < bits; ++bit) {
    network.address.bytes[bit / 8] &= static_cast<uint8_t>(~(0x80u >> (bit % 8)));
  }
  return network;
}

}  // namespace

FakeWireGuardDevice::Peer* FakeWireGuardDevice::find(const WireGuardKey& publicKey) {
  auto found = std::find_if(state_.peers.begin(), state_.peers.end(),
                            [&](const Peer& peer) { return peer.publicKey == publicKey; });
  return found == state_.peers.end() ? nullptr : &*found;
}

const FakeWireGuardDevice::Peer* FakeWireGuardDevice::Snapshot::find(
    const WireGuardKey& publicKey) const {
  auto found = std::find_if(peers.begin(), peers.end(),
                            [&](const Peer& peer) { return peer.publicKey == publicKey; });
  return found == peers.end() ? nullptr : &*found;
}

FakeWireGuardDevice::Peer& FakeWireGuardDevice::create(const WireGuardKey& publicKey) {
  Peer& peer = state_.peers.emplace_back();
  peer.publicKey = publicKey;
  peer.creation = ++created_;
  return peer;
}

void FakeWireGuardDevice::remove(const WireGuardKey& publicKey) {
  std::erase_if(state_.peers, [&](const Peer& peer) { return peer.publicKey == publicKey; });
}

void FakeWireGuardDevice::addAllowedIp(Peer& peer, IpNetwork network) {
  network = masked(network);
  for (Peer& other : state_.peers) std::erase(other.allowedIps, network);
  peer.allowedIps.push_back(network);
}

std::string FakeWireGuardDevice::uapi(std::string_view request) {
  if (request == kUapiGetRequest) return get();
  if (request.starts_with("set=1\n") && request.ends_with("\n\n")) {
    std::string_view lines = request.substr(6, request.size() - 7);
    return "errno=" + std::to_string(set(lines)) + "\n\n";
  }
  return "errno=" + std::to_string(kInvalid) + "\n\n";
}

std::string FakeWireGuardDevice::get() const {
  std::string reply;
  if (state_.privateKey) reply += "private_key=" + uapiKeyText(*state_.privateKey) + "\n";
  reply += "listen_port=51820\n";
  for (const Peer& peer : state_.peers) {
    reply += "public_key=" + uapiKeyText(peer.publicKey) + "\n";
    reply += "preshared_key=" + uapiKeyText(peer.presharedKey) + "\n";
    reply += "protocol_version=1\n";
    if (peer.endpoint) reply += "endpoint=" + endpointText(*peer.endpoint) + "\n";
    reply += "last_handshake_time_sec=0\nlast_handshake_time_nsec=0\n";
    reply += "tx_bytes=" + std::to_string(peer.creation * 1000) + "\n";
    reply += "rx_bytes=" + std::to_string(peer.creation * 2000) + "\n";
    reply += "persistent_keepalive_interval=" + std::to_string(peer.keepalive) + "\n";
    for (const IpNetwork& network : peer.allowedIps) {
      reply += "allowed_ip=" + allowedIpText(network) + "\n";
    }
  }
  return reply + "errno=0\n\n";
}

int FakeWireGuardDevice::set(std::string_view lines) {
  bool inPeer = false;
  Peer* peer = nullptr;  // null in a peer entry: the entry changes nothing (removed, update only)
  bool created = false;
  while (!lines.empty()) {
    size_t end = lines.find('\n');
    std::string_view line = lines.substr(0, end);
    lines.remove_prefix(end == std::string_view::npos ? lines.size() : end + 1);
    size_t equals = line.find('=');
    if (equals == std::string_view::npos) return kInvalid;
    std::string_view key = line.substr(0, equals), value = line.substr(equals + 1);

    if (key == "public_key") {
      std::optional<WireGuardKey> publicKey = parseUapiKey(value);
      if (!publicKey) return kInvalid;
      ++state_.peerEntries;
      inPeer = true;
      peer = find(*publicKey);
      created = peer == nullptr;
      if (created) peer = &create(*publicKey);
    } else if (!inPeer) {
      if (key == "private_key") {
        std::optional<WireGuardKey> privateKey = parseUapiKey(value);
        if (!privateKey) return kInvalid;
        state_.privateKey = *privateKey == kNoKey ? std::nullopt : privateKey;
      } else if (key == "replace_peers" && value == "true") {
        state_.peers.clear();
      } else if (key == "listen_port" && number<uint16_t>(value)) {
      } else if (key == "fwmark" && number<uint32_t>(value)) {
      } else {
        return kInvalid;
      }
    } else if (key == "update_only" && value == "true") {
      if (created && peer) remove(peer->publicKey);
      if (created) peer = nullptr;
    } else if (key == "remove" && value == "true") {
      if (peer) remove(peer->publicKey);
      peer = nullptr;
    } else if (key == "preshared_key") {
      std::optional<WireGuardKey> psk = parseUapiKey(value);
      if (!psk) return kInvalid;
      if (peer) peer->presharedKey = *psk;
    } else if (key == "endpoint") {
      std::optional<UdpEndpoint> endpoint = parseUapiEndpoint(value);
      if (!endpoint) return kInvalid;
      if (peer) peer->endpoint = endpoint;
    } else if (key == "persistent_keepalive_interval") {
      std::optional<uint16_t> seconds = number<uint16_t>(value);
      if (!seconds) return kInvalid;
      if (peer) peer->keepalive = *seconds;
    } else if (key == "replace_allowed_ips" && value == "true") {
      if (peer) peer->allowedIps.clear();
    } else if (key == "allowed_ip") {
      std::optional<IpNetwork> network = parseIpNetwork(value);
      if (!network) return kInvalid;
      if (peer) addAllowedIp(*peer, *network);
    } else if (key == "protocol_version" && value == "1") {
    } else {
      return kInvalid;
    }
  }
  return 0;
}

std::vector<std::byte> FakeWireGuardDevice::ntConfiguration() const {
  nt::Interface configuration;
  configuration.flags = nt::kInterfaceHasListenPort;
  configuration.listenPort = 51820;
  if (state_.privateKey) {
    configuration.flags |= nt::kInterfaceHasPrivateKey;
    configuration.privateKey = *state_.privateKey;
  }
  for (const Peer& peer : state_.peers) {
    nt::Peer& reported = configuration.peers.emplace_back();
    reported.flags = nt::kPeerHasPublicKey | nt::kPeerHasPersistentKeepalive |
                     (peer.presharedKey != kNoKey ? nt::kPeerHasPresharedKey : 0) |
                     (peer.endpoint ? nt::kPeerHasEndpoint : 0);
    reported.publicKey = peer.publicKey;
    reported.presharedKey = peer.presharedKey;
    reported.persistentKeepalive = peer.keepalive;
    reported.endpoint = peer.endpoint;
    reported.txBytes = peer.creation * 1000;
    reported.rxBytes = peer.creation * 2000;
    reported.allowedIps = peer.allowedIps;
  }
  return nt::encode(configuration);
}

uint32_t FakeWireGuardDevice::applyNt(std::span<const std::byte> buffer) {
  Result<nt::Interface> configuration = nt::decode(buffer);
  if (!configuration) return kErrorInvalidParameter;
  if (configuration->flags & nt::kInterfaceHasPrivateKey) {
    state_.privateKey = configuration->privateKey == kNoKey
                            ? std::nullopt
                            : std::optional<WireGuardKey>(configuration->privateKey);
  }
  if (configuration->flags & nt::kInterfaceReplacePeers) state_.peers.clear();
  for (const nt::Peer& entry : configuration->peers) {
    if (!(entry.flags & nt::kPeerHasPublicKey)) return kErrorInvalidParameter;
    ++state_.peerEntries;
    Peer* peer = find(entry.publicKey);
    if (entry.flags & nt::kPeerRemove) {
      if (peer) remove(entry.publicKey);
      continue;
    }
    if (!peer && (entry.flags & nt::kPeerUpdateOnly)) continue;
    if (!peer) peer = &create(entry.publicKey);
    if (entry.flags & nt::kPeerHasPresharedKey) peer->presharedKey = entry.presharedKey;
    if (entry.flags & nt::kPeerHasPersistentKeepalive) peer->keepalive = entry.persistentKeepalive;
    if (entry.flags & nt::kPeerHasEndpoint) {
      if (!entry.endpoint) return kErrorInvalidParameter;
      peer->endpoint = entry.endpoint;
    }
    if (entry.flags & nt::kPeerReplaceAllowedIps) peer->allowedIps.clear();
    for (const IpNetwork& network : entry.allowedIps) addAllowedIp(*peer, network);
  }
  return 0;
}

std::string FakeWireGuardDevice::Snapshot::describe() const {
  std::string text =
      "private_key " + (privateKey ? uapiKeyText(*privateKey) : std::string("-")) + "\n";
  text += "peer_entries " + std::to_string(peerEntries) + "\n";
  for (const Peer& peer : peers) {
    std::string allowed;
    for (const IpNetwork& network : peer.allowedIps) {
      if (!allowed.empty()) allowed += ",";
      allowed += allowedIpText(network);
    }
    text += "peer " + uapiKeyText(peer.publicKey) + " " + std::to_string(peer.creation) + " " +
            uapiKeyText(peer.presharedKey) + " " +
            (peer.endpoint ? endpointText(*peer.endpoint) : "-") + " " +
            std::to_string(peer.keepalive) + " " + (allowed.empty() ? "-" : allowed) + "\n";
  }
  return text;
}

FakeWireGuardDevice::Snapshot FakeWireGuardDevice::Snapshot::parse(std::string_view description) {
  Snapshot snapshot;
  std::istringstream lines{std::string(description)};
  std::string item;
  while (lines >> item) {
    if (item == "private_key") {
      std::string key;
      lines >> key;
      snapshot.privateKey = parseUapiKey(key);
    } else if (item == "peer_entries") {
      lines >> snapshot.peerEntries;
    } else if (item == "peer") {
      std::string key, psk, endpoint, allowed;
      Peer& peer = snapshot.peers.emplace_back();
      lines >> key >> peer.creation >> psk >> endpoint >> peer.keepalive >> allowed;
      peer.publicKey = parseUapiKey(key).value_or(kNoKey);
      peer.presharedKey = parseUapiKey(psk).value_or(kNoKey);
      if (endpoint != "-") peer.endpoint = parseUapiEndpoint(endpoint);
      std::string_view rest = allowed;
      if (rest == "-") rest = {};
      while (!rest.empty()) {
        size_t comma = rest.find(',');
        if (std::optional<IpNetwork> network = parseIpNetwork(rest.substr(0, comma))) {
          peer.allowedIps.push_back(*network);
        }
        rest.remove_prefix(comma == std::string_view::npos ? rest.size() : comma + 1);
      }
    }
  }
  return snapshot;
}

}  // namespace norvane
