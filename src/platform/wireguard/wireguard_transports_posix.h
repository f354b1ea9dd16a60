#pragma once

#include <memory>
#include <string>

#include "wireguard/uapi_paths.h"
#include "wireguard/uapi_transport.h"
#include "wireguard/wireguard_client.h"

namespace norvane {

// The Linux kernel module; this client does not program it, so it never has the interface.
std::unique_ptr<WireGuardBackend> makeKernelBackend();

// The unix sockets of user-space WireGuard in `folder` (see uapiSocketPath).
std::unique_ptr<UapiTransport> makeUnixSocketTransport(
    std::string folder = std::string(kUapiSocketFolder));

}  // namespace norvane
