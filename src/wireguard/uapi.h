#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "crypto/wireguard_key.h"
#include "wireguard/device_state.h"
#include "wireguard/set_request.h"

namespace norvane {

// The WireGuard cross-platform configuration protocol: text requests of "key=value" lines that
// end with an empty line, answered the same way.

// Asks for the interface's whole configuration.
inline constexpr std::string_view kUapiGetRequest = "get=1\n\n";

// The "set=1" text of the request, ending with the empty line that closes it.
std::string uapiSetRequest(const WireGuardSetRequest& request);

// Whether a reply read so far is whole: the protocol closes every reply with an empty line, and
// no reply holds an empty line before that.
bool uapiReplyComplete(std::string_view reply);

// Success when the reply is "errno=0"; otherwise an error that names the errno, or says that
// the reply is malformed.
Result<void> parseUapiSetReply(std::string_view reply);

// The peers of a reply to the get request. A peer's endpoint that cannot be read (an address
// with a zone, say) is taken as none: a sync then keeps it when it gives none, and sets its
// own otherwise.
Result<WireGuardDeviceState> parseUapiGetReply(std::string_view reply);

// The protocol's forms of keys, endpoints and allowed IPs: 64 lower-case hex digits;
// "a.b.c.d:port" and "[v6]:port" (written by endpointText); "address/prefix".
std::string uapiKeyText(const WireGuardKey& key);
std::optional<WireGuardKey> parseUapiKey(std::string_view text);
std::optional<UdpEndpoint> parseUapiEndpoint(std::string_view text);
std::string allowedIpText(const IpNetwork& network);

}  // namespace norvane
