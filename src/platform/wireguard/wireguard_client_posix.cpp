#include "platform/wireguard/wireguard_client.h"

#include "platform/wireguard/wireguard_transports_posix.h"
#include "wireguard/uapi_backend.h"

namespace norvane {

WireGuardClient openWireGuardClient() {
  std::vector<std::unique_ptr<WireGuardBackend>> backends;
  backends.push_back(makeKernelBackend());
  backends.push_back(makeUapiBackend(makeUnixSocketTransport()));
  return WireGuardClient(std::move(backends));
}

}  // namespace norvane
