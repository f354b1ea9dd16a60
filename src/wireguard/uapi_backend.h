#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "wireguard/uapi_transport.h"
#include "wireguard/wireguard_client.h"

namespace norvane {

// User-space WireGuard through the cross-platform configuration protocol: on one connection, a
// get request for the interface's configuration, then one set request with the difference.
// `openLimit`, when given, bounds connecting apart from the request's own time limit.
std::unique_ptr<WireGuardBackend> makeUapiBackend(
    std::unique_ptr<UapiTransport> transport,
    std::optional<std::chrono::milliseconds> openLimit = std::nullopt);

}  // namespace norvane
