#include "wireguard/uapi.h"

#include <charconv>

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

}  // namespace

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
