#include "wireguard/uapi.h"

#include <charconv>
#include <cstdio>

namespace norvane {
namespace {

std::string hexKey(const WireGuardKey& key) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(key.size() * 2);
  for (uint8_t byte : key) {
    text += digits[byte >> 4];
    text += digits[byte & 0x0f];
  }
  return text;
}

std::string ipv4Text(const uint8_t* b) {
  return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
         std::to_string(b[3]);
}

std::string ipv6Text(const std::array<uint8_t, 16>& bytes) {
  uint16_t groups[8];
  for (int i = 0; i < 8; ++i)
    groups[i] = static_cast<uint16_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]);

  // IPv4-mapped addresses keep the IPv4 part in dotted form (RFC 5952, section 5).
  bool mapped = groups[5] == 0xffff;
  for (int i = 0; i < 5; ++i) mapped = mapped && groups[i] == 0;
  if (mapped) return "::ffff:" + ipv4Text(&bytes[12]);

  // The longest run of two or more zero groups, the first of equal runs, becomes "::".
  int bestStart = -1, bestLength = 1;
  for (int i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    int start = i;
    while (i < 8 && groups[i] == 0) ++i;
    if (i - start > bestLength) {
      bestStart = start;
      bestLength = i - start;
    }
  }

  std::string text;
  char group[5];
  for (int i = 0; i < 8; ++i) {
    if (i == bestStart) {
      text += "::";
      i += bestLength - 1;
      continue;
    }
    if (!text.empty() && text.back() != ':') text += ':';
    std::snprintf(group, sizeof group, "%x", groups[i]);
    text += group;
  }
  return text;
}

std::string endpointText(const UdpEndpoint& endpoint) {
  std::string host = ipAddressText(endpoint.address);
  if (endpoint.address.isV6) host = "[" + host + "]";
  return host + ":" + std::to_string(endpoint.port);
}

}  // namespace

std::string ipAddressText(const IpAddress& address) {
  return address.isV6 ? ipv6Text(address.bytes) : ipv4Text(address.bytes.data());
}

std::string uapiSetRequest(const WireGuardInterfaceConfig& config) {
  std::string request = "set=1\n";
  request += "private_key=" + hexKey(config.privateKey) + "\n";
  if (config.replacePeers) request += "replace_peers=true\n";
  for (const WireGuardPeerConfig& peer : config.peers) {
    request += "public_key=" + hexKey(peer.publicKey) + "\n";
    if (peer.endpoint) request += "endpoint=" + endpointText(*peer.endpoint) + "\n";
    request +=
        "persistent_keepalive_interval=" + std::to_string(peer.persistentKeepaliveInterval) + "\n";
    if (peer.replaceAllowedIps) request += "replace_allowed_ips=true\n";
    for (const IpNetwork& network : peer.allowedIps) {
      request += "allowed_ip=" + ipAddressText(network.address) + "/" +
                 std::to_string(network.prefixLength) + "\n";
    }
  }
  request += "\n";
  return request;
}

bool uapiReplyComplete(std::string_view reply) {
  return reply.starts_with('\n') || reply.find("\n\n") != std::string_view::npos;
}

Result<void> parseUapiSetReply(std::string_view reply) {
  static constexpr std::string_view prefix = "errno=";
  size_t end = reply.find("\n\n");
  if (!reply.starts_with(prefix) || end == std::string_view::npos) {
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
