#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/error.h"
#include "wireguard/deadline.h"
#include "wireguard/wireguard_config.h"

namespace norvane {

// One way of reaching WireGuard interfaces: the kernel driver or user-space WireGuard.
class WireGuardBackend {
 public:
  // A back end without an interface of the name leaves it to the next; one that has it brings
  // the interface to what `wanted` describes (see planDifference), by the deadline.
  enum class Outcome { applied, noSuchInterface };

  virtual ~WireGuardBackend() = default;
  virtual Result<Outcome> configure(const std::string& interfaceName,
                                    const WireGuardInterfaceConfig& wanted,
                                    const Deadline& deadline) = 0;
  virtual Result<void> close() = 0;
};

// Asks its back ends in order: one without the interface passes the request on, the first one
// that has it decides the result, and when none has it the request fails as not found. The
// whole request, every back end asked included, has one time limit, so that a WireGuard that
// stopped answering fails the request instead of holding it for ever.
class WireGuardClient {
 public:
  static constexpr std::chrono::milliseconds kRequestTimeLimit{10'000};

  explicit WireGuardClient(std::vector<std::unique_ptr<WireGuardBackend>> backends,
                           std::chrono::milliseconds timeLimit = kRequestTimeLimit)
      : backends_(std::move(backends)), timeLimit_(timeLimit) {}

  Result<void> configureDevice(const std::string& interfaceName,
                               const WireGuardInterfaceConfig& wanted);
  // Closes the back ends in order and stops at the first that fails.
  Result<void> close();

 private:
  std::vector<std::unique_ptr<WireGuardBackend>> backends_;
  std::chrono::milliseconds timeLimit_;
};

}  // namespace norvane
