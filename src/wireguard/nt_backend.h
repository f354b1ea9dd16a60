#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/error.h"
#include "wireguard/wireguard_client.h"

namespace norvane {

// An open WireGuard-NT adapter: the driver's two configuration calls on byte buffers in the
// format of wireguard_nt_format.h.
class NtAdapter {
 public:
  virtual ~NtAdapter() = default;
  // Copies the configuration into the buffer when it fits. Gives its size in bytes either way,
  // so a size above the buffer's asks for a larger one.
  virtual Result<size_t> getConfiguration(std::span<std::byte> buffer) = 0;
  virtual Result<void> setConfiguration(std::span<const std::byte> configuration) = 0;
};

// WireGuard-NT's library.
class NtDriver {
 public:
  virtual ~NtDriver() = default;
  // No adapter (a null pointer) when the driver is not installed or has no adapter whose
  // WireGuard name is `interfaceName`.
  virtual Result<std::unique_ptr<NtAdapter>> openAdapter(const std::string& interfaceName) = 0;
};

// The adapter's whole configuration. Peers added between asking for the size and asking for the
// configuration make the driver ask for more; it is asked again a few times.
Result<std::vector<std::byte>> readNtConfiguration(NtAdapter& adapter);

// WireGuard-NT: reads the adapter's configuration, then sets the difference in one call. The
// driver's calls are not bounded by the deadline; they are requests to a local driver, not to a
// process that may stop answering.
std::unique_ptr<WireGuardBackend> makeWireGuardNtBackend(std::unique_ptr<NtDriver> driver);

}  // namespace norvane
