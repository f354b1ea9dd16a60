// applySync: what it records and what it hands to split DNS.
#include <gtest/gtest.h>

#include <thread>

#include "agent/agent_state.h"
#include "support/fake_machine.h"
#include "support/log_lines.h"

namespace norvane {
namespace {

using namespace norvane::testing;

SyncPayload syncFor(const std::string& domain) {
  SyncPayload payload;
  payload.VirtualIP = "10.8.0.5";
  payload.DNSServers = std::vector<std::string>{"10.8.0.1", "10.8.0.2"};
  payload.DNSSearchDomains = std::vector<std::string>{domain};
  SyncPeer usable;
  usable.NodeID = 1;
  usable.PublicKey = "AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE=";
  SyncPeer unusable;
  unusable.NodeID = 2;
  unusable.PublicKey = "AQEB";
  payload.Peers = std::vector<SyncPeer>{usable, unusable, unusable};
  payload.ExitNodes = std::vector<ExitNode>{ExitNode{4, "Oslo", "", "10.8.0.4"}};
  return payload;
}

class ApplySync : public ::testing::Test {
 protected:
  void TearDown() override { lookupGate_->open(); }
  std::vector<std::string> powerShellCommands() const { return machine_.powerShellCommands(); }

  FakeMachine machine_;
  // An endpoint on held.example keeps its application in the lookup until the gate opens.
  std::shared_ptr<Gate> lookupGate_ = machine_.names.hold("held.example");
  AgentState state_{"http://cp.test", "/nonexistent-state-folder", WireGuardKey{}, "tok",
                    machine_.services()};
};

TEST_F(ApplySync, RecordsTheMessageAndInstallsItsRule) {
  {
    std::unique_lock lock(state_.mu);
    state_.selectedExitID = 9;  // a node that the message no longer offers
  }
  auto payload = std::make_shared<const SyncPayload>(syncFor(" corp.internal"));
  state_.applySync(payload);

  {
    std::shared_lock lock(state_.mu);
    ASSERT_NE(state_.lastPayload, nullptr);
    ASSERT_EQ(state_.lastPayload->peers.size(), 1u) << "only the peer with a usable key is kept";
    EXPECT_EQ(state_.lastPayload->peers[0].nodeID, 1);
    EXPECT_TRUE(state_.connected);
    EXPECT_EQ(state_.virtualIP, "10.8.0.5");
    EXPECT_EQ(state_.dnsServers, payload->DNSServers);
    EXPECT_EQ(state_.dnsDomains, payload->DNSSearchDomains);
    ASSERT_TRUE(state_.exitNodes);
    EXPECT_EQ(state_.exitNodes->at(0).Name, "Oslo");
    EXPECT_EQ(state_.peersCount, 3) << "entries with unusable keys count too";
    EXPECT_EQ(state_.selectedExitID, 9);
  }
  std::vector<std::string> commands = powerShellCommands();
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_TRUE(isRemoveCommand(commands[0]));
  EXPECT_EQ(commands[1],
            "Add-DnsClientNrptRule -Namespace '.corp.internal' -NameServers '10.8.0.1' "
            "-DisplayName 'Norvane-VPN-SplitDNS' -ErrorAction SilentlyContinue");
}

TEST_F(ApplySync, AnEmptyMessageConnectsAndLeavesTheRulesAlone) {
  state_.applySync(std::make_shared<const SyncPayload>(syncFor("corp.internal")));
  state_.applySync(std::make_shared<const SyncPayload>());

  std::shared_lock lock(state_.mu);
  EXPECT_TRUE(state_.connected);
  EXPECT_EQ(state_.peersCount, 0);
  EXPECT_EQ(state_.virtualIP, "");
  EXPECT_FALSE(state_.dnsDomains.has_value());
  EXPECT_EQ(powerShellCommands().size(), 2u) << "only the first message touches the rules";
}

TEST_F(ApplySync, ReapplyingAfterAStopConnectsAndProgramsTheRulesAgain) {
  state_.applySync(std::make_shared<const SyncPayload>(syncFor("corp.internal")));
  state_.stopTunnel();
  std::shared_ptr<const KeptSync> last;
  {
    std::shared_lock lock(state_.mu);
    EXPECT_FALSE(state_.connected);
    last = state_.lastPayload;
  }
  state_.applySync(last);

  {
    std::shared_lock lock(state_.mu);
    EXPECT_TRUE(state_.connected);
  }
  std::vector<std::string> commands = powerShellCommands();
  ASSERT_EQ(commands.size(), 5u);
  EXPECT_TRUE(isRemoveCommand(commands[2]) && isRemoveCommand(commands[3]));
  EXPECT_EQ(commands[4], commands[1]);
}

// The state keeps the message in a form of its own; applying that again must program what the
// message itself did, the exit node chosen meanwhile aside.
TEST_F(ApplySync, ReapplyingTheKeptMessageProgramsWhatTheMessageDidWithTheNewExitNode) {
  SyncPayload payload = syncFor("corp.internal");
  SyncPeer& peer = payload.Peers->front();
  peer.AllowedIPs = std::vector<std::string>{"10.8.0.7/24", "10.8.0.9", "fd00::1/64"};
  peer.Endpoint = "192.0.2.1:51820";
  peer.PersistentKeepalive = 25;
  state_.applySync(std::make_shared<const SyncPayload>(payload));
  const FakeWireGuardDevice::Snapshot first = machine_.wireguard.device();
  std::shared_ptr<const KeptSync> last;
  {
    std::unique_lock lock(state_.mu);
    state_.selectedExitID = 1;
    last = state_.lastPayload;
  }
  state_.applySync(last);
  const FakeWireGuardDevice::Snapshot second = machine_.wireguard.device();

  ASSERT_EQ(first.peers.size(), 1u);
  const FakeWireGuardDevice::Peer& programmed = first.peers[0];
  EXPECT_EQ(programmed.allowedIps,
            (std::vector<IpNetwork>{*parseIpNetwork("10.8.0.0/24"), *parseIpNetwork("fd00::/64")}));
  EXPECT_EQ(programmed.endpoint, (UdpEndpoint{*parseIpAddress("192.0.2.1"), 51820}));
  EXPECT_EQ(programmed.keepalive, 25);
  std::vector<FakeWireGuardDevice::Peer> expected = first.peers;
  expected[0].allowedIps.push_back(*parseIpNetwork("0.0.0.0/0"));
  EXPECT_EQ(second.peers, expected) << "the same peer, updated in place, with the exit route";
  std::shared_lock lock(state_.mu);
  EXPECT_EQ(state_.peersCount, 3) << "the unusable entries still count after a re-application";
}

TEST_F(ApplySync, OverlappingApplicationsEndWithTheMessageRecordedLast) {
  std::vector<std::thread> appliers;
  for (int i = 0; i < 4; ++i) {
    appliers.emplace_back([this, i] {
      for (int round = 0; round < 3; ++round) {
        std::string domain = "d" + std::to_string(i) + "-" + std::to_string(round) + ".internal";
        state_.applySync(std::make_shared<const SyncPayload>(syncFor(domain)));
      }
    });
  }
  for (std::thread& t : appliers) t.join();

  std::string lastDomain;
  {
    std::shared_lock lock(state_.mu);
    lastDomain = state_.lastPayload->dnsDomains->front();
  }
  std::vector<std::string> commands = powerShellCommands();
  ASSERT_EQ(commands.size(), 24u);
  EXPECT_NE(commands.back().find("'." + lastDomain + "'"), std::string::npos)
      << "last recorded " << lastDomain << ", last applied " << commands.back();
}

TEST_F(ApplySync, ALaterMessageWaitsForTheApplicationBeforeIt) {
  SyncPayload slow = syncFor("first.internal");
  slow.Peers->front().Endpoint = "held.example:51820";
  std::thread first([&] { state_.applySync(std::make_shared<const SyncPayload>(slow)); });
  ASSERT_TRUE(lookupGate_->waitEntered());

  std::thread second(
      [&] { state_.applySync(std::make_shared<const SyncPayload>(syncFor("second.internal"))); });
  // Long enough for the second application to overtake the first if nothing held it back.
  std::this_thread::sleep_for(150ms);
  lookupGate_->open();
  first.join();
  second.join();

  {
    std::shared_lock lock(state_.mu);
    EXPECT_EQ(state_.lastPayload->dnsDomains->front(), "second.internal");
  }
  std::vector<std::string> commands = powerShellCommands();
  ASSERT_EQ(commands.size(), 4u);
  EXPECT_NE(commands[1].find("'.first.internal'"), std::string::npos) << commands[1];
  EXPECT_NE(commands[3].find("'.second.internal'"), std::string::npos) << commands[3];
}

// What one application meets on wg0, why it fails (nullptr: it succeeds) and whether it logs.
struct Application {
  const char* what;
  FakeWireGuard::Connection connection;
  bool rejectedKeepalive;  // the message asks for a keepalive that the protocol cannot carry
  const char* failure;
  bool logs;
};

TEST_F(ApplySync, EachDistinctWireGuardFailureIsLoggedOnceAndKeptUntilASuccess) {
  using enum FakeWireGuard::Connection;
  const char* const notFound = "WireGuard interface wg0 not found";
  const char* const hungUp = "malformed reply from the WireGuard interface";
  const char* const stuck =
      "reading from the WireGuard socket: no answer from WireGuard within 50 ms";
  const char* const rejected = "the WireGuard interface rejected the configuration: errno=22";
  const Application applications[] = {
      {"programmed", answers, false, nullptr, false},
      {"no interface", absent, false, notFound, true},
      {"no interface again", absent, false, notFound, false},
      {"no interface a third time", absent, false, notFound, false},
      {"a closed connection", hangsUp, false, hungUp, true},
      {"a closed connection again", hangsUp, false, hungUp, false},
      {"a stuck back end, at the time limit", stalls, false, stuck, true},
      {"stuck again", stalls, false, stuck, false},
      {"errno", answers, true, rejected, true},
      {"errno again", answers, true, rejected, false},
      {"no interface after other failures", absent, false, notFound, true},
      {"programmed again", answers, false, nullptr, false},
      {"errno after a success", answers, true, rejected, true},
      {"programmed once more", answers, false, nullptr, false},
  };
  machine_.wireguard.limitRequestsTo(50ms);
  const std::string prefix = "WireGuard wg0 not configured: ";
  size_t applied = 0;
  for (const Application& a : applications) {
    SyncPayload payload = syncFor("corp.internal");
    if (a.rejectedKeepalive) payload.Peers->front().PersistentKeepalive = 70000;
    machine_.wireguard.behave(a.connection);
    ::testing::internal::CaptureStderr();
    state_.applySync(std::make_shared<const SyncPayload>(payload));
    std::string logged = ::testing::internal::GetCapturedStderr();
    ++applied;

    EXPECT_EQ(countLines(logged, prefix), a.logs ? 1 : 0) << a.what << ": " << logged;
    if (a.logs) {
      EXPECT_EQ(countLines(logged, prefix + a.failure + "\n"), 1) << a.what << ": " << logged;
    }
    std::shared_lock lock(state_.mu);
    EXPECT_EQ(state_.wireguardError,
              a.failure ? std::optional<std::string>(a.failure) : std::nullopt)
        << a.what;
    EXPECT_TRUE(state_.connected) << a.what;
    EXPECT_EQ(state_.peersCount, 3) << a.what;
    // Split DNS goes on whatever WireGuard did: a removal and an addition each time.
    EXPECT_EQ(powerShellCommands().size(), 2 * applied) << a.what;
  }
  FakeWireGuardDevice::Snapshot device = machine_.wireguard.device();
  ASSERT_EQ(device.peers.size(), 1u) << "the usable peer is on wg0";
  EXPECT_EQ(device.peers[0].keepalive, 0);
}

}  // namespace
}  // namespace norvane
