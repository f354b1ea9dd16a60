#include "platform/wireguard/wireguard_backends_posix.h"

namespace norvane {

WireGuardClient openWireGuardClient() {
  std::vector<std::unique_ptr<WireGuardBackend>> backends;
  backends.push_back(makeKernelBackend());
  backends.push_back(makeUserspaceBackend());
  return WireGuardClient(std::move(backends));
}

}  // namespace norvane
