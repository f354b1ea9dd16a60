#pragma once

#include "wireguard/wireguard_client.h"

namespace norvane {

// The platform's client: the kernel back end first, user space second. Opening never fails.
WireGuardClient openWireGuardClient();

// How the agent opens its WireGuard configuration client: openWireGuardClient in the shipped
// program, a fake interface in tests.
class WireGuardClientFactory {
 public:
  virtual ~WireGuardClientFactory() = default;
  virtual WireGuardClient open() = 0;
};

class SystemWireGuard final : public WireGuardClientFactory {
 public:
  WireGuardClient open() override { return openWireGuardClient(); }
};

}  // namespace norvane
