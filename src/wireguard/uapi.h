#pragma once

#include <string>
#include <string_view>

#include "core/error.h"
#include "wireguard/wireguard_config.h"

namespace norvane {

// The "set=1" request of the WireGuard cross-platform configuration protocol for this
// configuration, ending with the empty line that closes it.
std::string uapiSetRequest(const WireGuardInterfaceConfig& config);

// Whether a reply read so far is whole: the protocol closes every reply with an empty line.
bool uapiReplyComplete(std::string_view reply);

// Success when the reply is "errno=0"; otherwise an error that names the errno, or says that
// the reply is malformed.
Result<void> parseUapiSetReply(std::string_view reply);

}  // namespace norvane
