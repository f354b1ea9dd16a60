#pragma once

#include <memory>
#include <string>

#include "platform/wireguard/wireguard_client.h"

namespace norvane {

// The Linux kernel module; this client does not program it, so it never has the interface.
std::unique_ptr<WireGuardBackend> makeKernelBackend();

// User-space WireGuard (wireguard-go and the like) behind <socketFolder>/<name>.sock. Only tests
// pass another folder than the one every user-space implementation uses.
inline constexpr const char* kUserspaceSocketFolder = "/var/run/wireguard";
std::unique_ptr<WireGuardBackend> makeUserspaceBackend(
    std::string socketFolder = kUserspaceSocketFolder);

}  // namespace norvane
