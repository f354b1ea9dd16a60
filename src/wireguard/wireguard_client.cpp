#include "platform/wireguard/wireguard_client.h"

namespace norvane {

Status WireGuardClient::configureDevice(const std::string& interfaceName,
                                        const WireGuardInterfaceConfig& config) {
  for (auto& backend : backends_) {
    if (std::optional<Status> result = backend->configure(interfaceName, config)) return *result;
  }
  return Error("WireGuard interface " + interfaceName + " not found");
}

Status WireGuardClient::close() {
  for (auto& backend : backends_) {
    if (Status failure = backend->close()) return failure;
  }
  return ok;
}

}  // namespace norvane
