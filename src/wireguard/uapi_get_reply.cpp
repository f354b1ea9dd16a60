// Reading the reply to "get=1": interface lines, then for each peer a "public_key" line and the
// peer's own lines, then "errno=" and the empty line.
#include <charconv>

#include "net/ip_address.h"
#include "wireguard/uapi.h"

namespace norvane {
namespace {

// Names only the key: the values include secret keys, which must not reach a log.
std::unexpected<Error> malformed(std::string_view key) {
  return fail("malformed reply from the WireGuard interface: bad " + std::string(key));
}

template <typename Number>
std::optional<Number> parseNumber(std::string_view text) {
  Number value{};
  auto [end, code] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (code != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// Applies one line of a peer to it; false when the value cannot be read.
bool readPeerLine(std::string_view key, std::string_view value, WireGuardPeerState& peer) {
  if (key == "preshared_key") {
    // Nearly every peer has none, which wireguard-go reports as 64 zeros.
    static constexpr std::string_view kNone =
        "0000000000000000000000000000000000000000000000000000000000000000";
    if (value == kNone) return true;
    std::optional<WireGuardKey> psk = parseUapiKey(value);
    if (psk) peer.presharedKey = *psk;
    return psk.has_value();
  }
  if (key == "endpoint") {
    peer.endpoint = parseUapiEndpoint(value);
    return true;
  }
  if (key == "persistent_keepalive_interval") {
    std::optional<uint16_t> seconds = parseNumber<uint16_t>(value);
    if (seconds) peer.persistentKeepaliveInterval = *seconds;
    return seconds.has_value();
  }
  if (key == "allowed_ip") {
    std::optional<IpNetwork> network = parseIpNetwork(value);
    if (network) peer.allowedIps.push_back(*network);
    return network.has_value();
  }
  // Counters, handshake times, the protocol version and keys of later versions.
  return true;
}

}  // namespace

Result<WireGuardDeviceState> parseUapiGetReply(std::string_view reply) {
  if (!uapiReplyComplete(reply)) return fail("malformed reply from the WireGuard interface");
  WireGuardDeviceState state;
  // A peer takes some 350 bytes of a reply; too many is cheaper than growing the list.
  state.peers.reserve(reply.size() / 256);
  std::string_view rest = reply;
  while (true) {
    size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    if (line.empty()) return fail("malformed reply from the WireGuard interface");
    size_t equals = line.find('=');
    if (equals == std::string_view::npos) return malformed("line");
    std::string_view key = line.substr(0, equals), value = line.substr(equals + 1);

    if (key == "errno") {
      std::optional<long> code = parseNumber<long>(value);
      if (!code || rest != "\n") return malformed("errno");
      if (*code != 0) {
        return fail("the WireGuard interface refused to report its configuration: errno=" +
                    std::to_string(*code));
      }
      return state;
    }
    if (key == "public_key") {
      std::optional<WireGuardKey> publicKey = parseUapiKey(value);
      if (!publicKey) return malformed(key);
      state.peers.emplace_back().publicKey = *publicKey;
    } else if (!state.peers.empty()) {
      if (!readPeerLine(key, value, state.peers.back())) return malformed(key);
    }
    // Lines before the first peer describe the interface; a sync sets only its private key.
  }
}

}  // namespace norvane
