#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/error.h"
#include "wireguard/wireguard_config.h"

namespace norvane {

// One way of reaching WireGuard interfaces: the kernel driver or user-space WireGuard.
class WireGuardBackend {
 public:
  // A back end without an interface of the name leaves it to the next; one that has it applies
  // the whole configuration in one request.
  enum class Outcome { applied, noSuchInterface };

  virtual ~WireGuardBackend() = default;
  virtual Result<Outcome> configure(const std::string& interfaceName,
                                    const WireGuardInterfaceConfig& config) = 0;
  virtual Result<void> close() = 0;
};

// Asks its back ends in order: one without the interface passes the request on, the first one
// that has it decides the result, and when none has it the request fails as not found.
class WireGuardClient {
 public:
  explicit WireGuardClient(std::vector<std::unique_ptr<WireGuardBackend>> backends)
      : backends_(std::move(backends)) {}

  Result<void> configureDevice(const std::string& interfaceName,
                               const WireGuardInterfaceConfig& config);
  // Closes the back ends in order and stops at the first that fails.
  Result<void> close();

 private:
  std::vector<std::unique_ptr<WireGuardBackend>> backends_;
};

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
