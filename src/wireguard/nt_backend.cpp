#include "wireguard/nt_backend.h"

#include "wireguard/difference.h"
#include "wireguard/wireguard_nt_format.h"

namespace norvane {
namespace {

class WireGuardNtBackend final : public WireGuardBackend {
 public:
  explicit WireGuardNtBackend(std::unique_ptr<NtDriver> driver) : driver_(std::move(driver)) {}

  Result<Outcome> configure(const std::string& interfaceName,
                            const WireGuardInterfaceConfig& wanted, const Deadline&) override {
    Result<std::unique_ptr<NtAdapter>> adapter = driver_->openAdapter(interfaceName);
    if (!adapter) return fail(adapter.error());
    if (!*adapter) return Outcome::noSuchInterface;

    Result<std::vector<std::byte>> reported = readNtConfiguration(**adapter);
    if (!reported) return fail(reported.error());
    Result<nt::Interface> current = nt::decode(*reported);
    if (!current) return fail(current.error());

    Result<nt::Interface> request =
        wireGuardNtSetRequest(planDifference(wireGuardNtDeviceState(*current), wanted));
    if (!request) return fail(request.error());
    if (Result<void> set = (*adapter)->setConfiguration(nt::encode(*request)); !set) {
      return fail(set.error());
    }
    return Outcome::applied;
  }

  Result<void> close() override { return {}; }

 private:
  std::unique_ptr<NtDriver> driver_;
};

}  // namespace

Result<std::vector<std::byte>> readNtConfiguration(NtAdapter& adapter) {
  // Room for the interface and a few peers; a larger interface says how much it needs.
  std::vector<std::byte> buffer(4096);
  for (int attempt = 0; attempt < 5; ++attempt) {
    Result<size_t> size = adapter.getConfiguration(buffer);
    if (!size) return fail(size.error());
    if (*size <= buffer.size()) {
      buffer.resize(*size);
      return buffer;
    }
    buffer.resize(*size);
  }
  return fail("the WireGuard-NT configuration kept growing while it was read");
}

std::unique_ptr<WireGuardBackend> makeWireGuardNtBackend(std::unique_ptr<NtDriver> driver) {
  return std::make_unique<WireGuardNtBackend>(std::move(driver));
}

}  // namespace norvane
