#include "wireguard/wireguard_client.h"

namespace norvane {

Result<void> WireGuardClient::configureDevice(const std::string& interfaceName,
                                              const WireGuardInterfaceConfig& wanted) {
  const Deadline deadline(timeLimit_);
  for (auto& backend : backends_) {
    Result<WireGuardBackend::Outcome> outcome = backend->configure(interfaceName, wanted, deadline);
    if (!outcome) return fail(outcome.error());
    if (*outcome == WireGuardBackend::Outcome::applied) return {};
  }
  return fail("WireGuard interface " + interfaceName + " not found");
}

Result<void> WireGuardClient::close() {
  for (auto& backend : backends_) {
    if (Result<void> closed = backend->close(); !closed) return closed;
  }
  return {};
}

}  // namespace norvane
