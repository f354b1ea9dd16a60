#include "wireguard/uapi_backend.h"

#include "wireguard/difference.h"
#include "wireguard/uapi.h"

namespace norvane {
namespace {

class UapiBackend final : public WireGuardBackend {
 public:
  UapiBackend(std::unique_ptr<UapiTransport> transport,
              std::optional<std::chrono::milliseconds> openLimit)
      : transport_(std::move(transport)), openLimit_(openLimit) {}

  Result<Outcome> configure(const std::string& interfaceName,
                            const WireGuardInterfaceConfig& wanted,
                            const Deadline& deadline) override {
    Result<std::unique_ptr<UapiConnection>> connection =
        transport_->connect(interfaceName, openLimit_ ? deadline.capped(*openLimit_) : deadline);
    if (!connection) return fail(connection.error());
    if (!*connection) return Outcome::noSuchInterface;

    Result<std::string> reply = uapiExchange(**connection, kUapiGetRequest, deadline);
    if (!reply) return fail(reply.error());
    Result<WireGuardDeviceState> current = parseUapiGetReply(*reply);
    if (!current) return fail(current.error());

    reply = uapiExchange(**connection, uapiSetRequest(planDifference(*current, wanted)), deadline);
    if (!reply) return fail(reply.error());
    if (Result<void> applied = parseUapiSetReply(*reply); !applied) return fail(applied.error());
    return Outcome::applied;
  }

  Result<void> close() override { return {}; }

 private:
  std::unique_ptr<UapiTransport> transport_;
  std::optional<std::chrono::milliseconds> openLimit_;
};

}  // namespace

std::unique_ptr<WireGuardBackend> makeUapiBackend(
    std::unique_ptr<UapiTransport> transport, std::optional<std::chrono::milliseconds> openLimit) {
  return std::make_unique<UapiBackend>(std::move(transport), openLimit);
}

}  // namespace norvane
