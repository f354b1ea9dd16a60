#include "platform/wireguard/wireguard_client.h"

#include "platform/wireguard/wireguard_transports_windows.h"
#include "wireguard/uapi_backend.h"
#include "wireguard/uapi_paths.h"

namespace norvane {

WireGuardClient openWireGuardClient() {
  std::vector<std::unique_ptr<WireGuardBackend>> backends;
  backends.push_back(makeWireGuardNtBackend(makeWireGuardNtDll()));
  backends.push_back(makeUapiBackend(makeNamedPipeTransport(), kPipeOpenLimit));
  return WireGuardClient(std::move(backends));
}

}  // namespace norvane
