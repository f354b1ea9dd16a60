// applySync: what it records and what it hands to split DNS.
#include <gtest/gtest.h>

#include <thread>

#include "agent/agent_state.h"
#include "support/fake_machine.h"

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
    EXPECT_EQ(state_.lastPayload, payload);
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
  std::shared_ptr<const SyncPayload> last;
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
    lastDomain = state_.lastPayload->DNSSearchDomains->front();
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
    EXPECT_EQ(state_.lastPayload->DNSSearchDomains->front(), "second.internal");
  }
  std::vector<std::string> commands = powerShellCommands();
  ASSERT_EQ(commands.size(), 4u);
  EXPECT_NE(commands[1].find("'.first.internal'"), std::string::npos) << commands[1];
  EXPECT_NE(commands[3].find("'.second.internal'"), std::string::npos) << commands[3];
}

}  // namespace
}  // namespace norvane
