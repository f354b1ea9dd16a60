#include "platform/wireguard/wireguard_transports_posix.h"

namespace norvane {
namespace {

// The client ships for Windows; on Linux, where it is developed, interfaces are reached through
// user space only, so the kernel back end hands every request on.
class KernelBackend final : public WireGuardBackend {
 public:
  Result<Outcome> configure(const std::string&, const WireGuardInterfaceConfig&,
                            const Deadline&) override {
    return Outcome::noSuchInterface;
  }
  Result<void> close() override { return {}; }
};

}  // namespace

std::unique_ptr<WireGuardBackend> makeKernelBackend() { return std::make_unique<KernelBackend>(); }

}  // namespace norvane
