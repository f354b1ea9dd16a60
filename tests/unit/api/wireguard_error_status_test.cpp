// The status answer while wg0 cannot be programmed, and once it can again.
#include <gtest/gtest.h>

#include "api/handlers.h"
#include "api_test_support.h"
#include "crypto/wireguard_key.h"
#include "support/fake_machine.h"

namespace norvane {
namespace {

using namespace norvane::testing;

TEST(StatusAnswer, CarriesTheWireGuardFailureOnlyWhileTheLastApplicationFailed) {
  FakeMachine machine;
  AgentState state("http://cp.test", "/nonexistent-state-folder", WireGuardKey{}, "tok",
                   machine.services());
  std::unique_ptr<HttpHandler> status = statusHandler(state);
  auto answer = [&] {
    ApiResponse response;
    status->serve(makeRequest("GET", "/api/status"), response);
    return response.body;
  };
  SyncPayload payload;
  payload.VirtualIP = "10.8.0.5";
  auto message = std::make_shared<const SyncPayload>(payload);

  const std::string programmed =
      R"({"autostart":false,"connected":true,"dns_domains":null,"dns_servers":null,)"
      R"("enrolled":true,"exit_nodes":null,"peers_count":0,"public_key":")" +
      keyToBase64(state.pubKey) +
      R"(","selected_exit_id":0,"server_url":"http://cp.test","virtual_ip":"10.8.0.5")";
  machine.wireguard.behave(FakeWireGuard::Connection::absent);
  state.applySync(message);
  EXPECT_EQ(answer(),
            programmed + R"(,"wireguard_error":"WireGuard interface wg0 not found"})" + "\n");

  // A failure of another kind replaces the reason.
  machine.wireguard.behave(FakeWireGuard::Connection::hangsUp);
  state.applySync(message);
  EXPECT_EQ(
      answer(),
      programmed + R"(,"wireguard_error":"malformed reply from the WireGuard interface"})" + "\n");

  // A disconnect leaves wg0 as it is, and the answer says so.
  state.stopTunnel();
  EXPECT_NE(answer().find(R"("connected":false,)"), std::string::npos) << answer();
  EXPECT_NE(answer().find(R"(,"wireguard_error":"malformed reply)"), std::string::npos) << answer();

  machine.wireguard.behave(FakeWireGuard::Connection::answers);
  state.applySync(message);
  EXPECT_EQ(answer(), programmed + "}\n");
}

}  // namespace
}  // namespace norvane
