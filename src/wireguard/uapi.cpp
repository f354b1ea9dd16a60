#include "wireguard/uapi.h"

#include <array>
#include <charconv>

namespace norvane {

std::string uapiKeyText(const WireGuardKey& key) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text(key.size() * 2, '0');
  for (size_t i = 0; i < key.size(); ++i) {
    text[2 * i] = digits[key[i] >> 4];
    text[2 * i + 1] = digits[key[i] & 0x0f];
  }
  return text;
}

std::optional<WireGuardKey> parseUapiKey(std::string_view text) {
  // The value of each hex digit, 0x10 for every other character: a get reply holds two keys
  // for each of possibly many thousand peers.
  static constexpr auto kNibbles = [] {
    std::array<uint8_t, 256> table{};
    table.fill(0x10);
    for (int c = '0'; c <= '9'; ++c) table[c] = static_cast<uint8_t>(c - '0');
    for (int c = 'a'; c <= 'f'; ++c) table[c] = static_cast<uint8_t>(c - 'a' + 10);
    for (int c = 'A'; c <= 'F'; ++c) table[c] = static_cast<uint8_t>(c - 'A' + 10);
    return table;
  }();
  WireGuardKey key{};
  if (text.size() != key.size() * 2) return std::nullopt;
  uint8_t invalid = 0;
  for (size_t i = 0; i < key.size(); ++i) {
    uint8_t high = kNibbles[static_cast<uint8_t>(text[2 * i])];
    uint8_t low = kNibbles[static_cast<uint8_t>(text[2 * i + 1])];
    invalid |= high | low;
    key[i] = static_cast<uint8_t>(high << 4 | (low & 0x0f));
  }
  if (invalid & 0x10) return std::nullopt;
  return key;
}

std::optional<UdpEndpoint> parseUapiEndpoint(std::string_view text) {
  std::optional<HostAndPort> parts = splitHostPort(text);
  if (!parts) return std::nullopt;
  std::optional<IpAddress> address = parseIpAddress(parts->host);
  std::optional<uint16_t> port = parsePort(parts->port);
  // Brackets hold an IPv6 address, and only they do.
  if (!address || !port || address->isV6 != text.starts_with('[')) return std::nullopt;
  return UdpEndpoint{*address, *port};
}

std::string allowedIpText(const IpNetwork& network) {
  return ipAddressText(network.address) + "/" + std::to_string(network.prefixLength);
}

std::string uapiSetRequest(const WireGuardSetRequest& request) {
  std::string text = "set=1\n";
  text += "private_key=" + uapiKeyText(request.privateKey) + "\n";
  if (request.replacePeers) text += "replace_peers=true\n";
  for (const WireGuardPeerChange& peer : request.peers) {
    text += "public_key=" + uapiKeyText(peer.publicKey) + "\n";
    if (peer.remove) {
      text += "remove=true\n";
      continue;
    }
    if (peer.presharedKey) text += "preshared_key=" + uapiKeyText(*peer.presharedKey) + "\n";
    if (peer.endpoint) text += "endpoint=" + endpointText(*peer.endpoint) + "\n";
    text +=
        "persistent_keepalive_interval=" + std::to_string(peer.persistentKeepaliveInterval) + "\n";
    if (peer.replaceAllowedIps) text += "replace_allowed_ips=true\n";
    for (const IpNetwork& network : peer.allowedIps) {
      text += "allowed_ip=" + allowedIpText(network) + "\n";
    }
  }
  text += "\n";
  return text;
}

bool uapiReplyComplete(std::string_view reply) { return reply == "\n" || reply.ends_with("\n\n"); }

Result<void> parseUapiSetReply(std::string_view reply) {
  static constexpr std::string_view prefix = "errno=";
  size_t end = reply.find("\n\n");
  if (!reply.starts_with(prefix) || end == std::string_view::npos || end + 2 != reply.size()) {
    return fail("malformed reply from the WireGuard interface");
  }
  std::string_view number = reply.substr(prefix.size(), end - prefix.size());
  long value = 0;
  auto [last, code] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (code != std::errc() || last != number.data() + number.size() || number.empty()) {
    return fail("malformed reply from the WireGuard interface");
  }
  if (value != 0) {
    return fail("the WireGuard interface rejected the configuration: errno=" +
                std::to_string(value));
  }
  return {};
}

}  // namespace norvane
