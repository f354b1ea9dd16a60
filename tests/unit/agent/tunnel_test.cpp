// The connection supervisor against an in-memory control plane.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <set>
#include <thread>

#include "agent/agent_state.h"
#include "agent/stream_renewal.h"
#include "support/fake_machine.h"
#include "support/log_lines.h"

namespace norvane {
namespace {

using namespace norvane::testing;

const char kDisconnected[] = "VPN stream disconnected: ";

const std::string kSync = R"({
  "node_id": 7, "virtual_ip": "10.8.0.5",
  "dns_servers": ["10.8.0.1"], "dns_search_domains": ["corp.internal"],
  "peers": [
    {"node_id": 1, "public_key": "AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE=",
     "allowed_ips": ["10.8.0.0/24"]},
    {"node_id": 2, "public_key": "unusable"}],
  "exit_nodes": [{"node_id": 3, "name": "Frankfurt", "public_key": "", "virtual_ip": "10.8.0.3"}]
})";

class Supervisor : public ::testing::Test {
 protected:
  AgentState& makeState(std::string token, std::chrono::milliseconds pause = 10s,
                        std::string serverURL = "http://cp.test:8080/base?org=7#top") {
    state_ =
        std::make_unique<AgentState>(std::move(serverURL), "/nonexistent-state-folder",
                                     WireGuardKey{}, std::move(token), machine_->services(pause));
    return *state_;
  }

  void TearDown() override {
    if (!state_) return;
    state_->stopTunnel();
    plane_.release();
    lookupGate_->open();
    // A supervisor that never ended still refers to the state and its machine: keep both rather
    // than free them.
    if (!record_->waitAllEnded()) {
      ADD_FAILURE() << "a supervisor did not end";
      (void)state_.release();
      (void)machine_.release();
    }
  }

  bool connected() const {
    std::shared_lock lock(state_->mu);
    return state_->connected;
  }
  std::shared_ptr<StreamConnection> wsConn() const {
    std::shared_lock lock(state_->mu);
    return state_->wsConn;
  }
  std::string virtualIP() const {
    std::shared_lock lock(state_->mu);
    return state_->virtualIP;
  }
  std::vector<std::string> powerShellCommands() const { return machine_->powerShellCommands(); }

  std::unique_ptr<FakeMachine> machine_ = std::make_unique<FakeMachine>();
  FakeControlPlane& plane_ = machine_->controlPlane;
  std::shared_ptr<SupervisorRecord> record_ = machine_->supervisors;
  // Host names resolve nowhere; held.example waits for the gate.
  std::shared_ptr<Gate> lookupGate_ = machine_->names.hold("held.example");
  std::unique_ptr<AgentState> state_;
};

TEST_F(Supervisor, StartWithoutTokenDoesNothing) {
  AgentState& state = makeState("");
  state.startTunnel();
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(record_->started(), 0);
  EXPECT_EQ(plane_.dialCount(), 0u);
  std::shared_lock lock(state.mu);
  EXPECT_EQ(state.stopConnCh, nullptr);
}

TEST_F(Supervisor, ConcurrentStartsRunOneSupervisorThatDialsWithTheToken) {
  AgentState& state = makeState("tok-123");
  std::vector<std::thread> starters;
  for (int i = 0; i < 8; ++i) starters.emplace_back([&] { state.startTunnel(); });
  for (std::thread& t : starters) t.join();
  ASSERT_NE(plane_.waitForStream(1), nullptr);
  state.startTunnel();
  std::this_thread::sleep_for(50ms);

  EXPECT_EQ(record_->started(), 1);
  std::vector<FakeControlPlane::Dial> dials = plane_.dials();
  ASSERT_EQ(dials.size(), 1u);
  EXPECT_EQ(dials[0].url, "ws://cp.test:8080/ws/agent?org=7");
  EXPECT_EQ(dials[0].headers, (HttpHeaders{{"Authorization", "Bearer tok-123"}}));
}

TEST_F(Supervisor, AppliesMessagesInOrderAndIsConnectedOnlyAfterTheFirst) {
  AgentState& state = makeState("tok");
  state.startTunnel();
  std::shared_ptr<FakeStream> stream = plane_.waitForStream(1);
  ASSERT_NE(stream, nullptr);
  ASSERT_TRUE(eventually([&] { return wsConn() == stream && stream->drained(); }));
  EXPECT_FALSE(connected()) << "a dial alone does not make the state connected";

  stream->push(R"({"node_id": "5", "virtual_ip": "10.9.9.9"})");
  stream->push(kSync);
  stream->push(R"({"VIRTUAL_IP": "10.8.0.6", "unknown_key": true})");
  ASSERT_TRUE(eventually([&] { return virtualIP() == "10.8.0.6"; }));
  EXPECT_TRUE(connected());
  EXPECT_TRUE(eventually([&] { return stream->drained(); }));
  EXPECT_EQ(plane_.dialCount(), 1u) << "an invalid message leaves the stream open";
}

TEST_F(Supervisor, ReconnectsAfterEachFailureWithOneLogLineEach) {
  AgentState& state = makeState("tok", 20ms);
  plane_.failDials(3);
  ::testing::internal::CaptureStderr();
  state.startTunnel();
  std::shared_ptr<FakeStream> first = plane_.waitForStream(1);
  ASSERT_NE(first, nullptr);
  first->push(kSync);
  ASSERT_TRUE(eventually([&] { return connected(); }));

  first->breakStream();
  std::shared_ptr<FakeStream> second = plane_.waitForStream(2);
  ASSERT_NE(second, nullptr);
  ASSERT_TRUE(eventually([&] { return wsConn() == second; }));
  std::string logged = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(plane_.dialCount(), 5u);
  EXPECT_EQ(countLines(logged, std::string(kDisconnected) + "bad handshake\n"), 3) << logged;
  EXPECT_EQ(countLines(logged, std::string(kDisconnected) + "websocket: close 1000"), 1) << logged;
  EXPECT_TRUE(first->closed());

  // A break changes nothing but connected: the status of the last message stays.
  EXPECT_FALSE(connected());
  std::shared_lock lock(state.mu);
  EXPECT_EQ(state.virtualIP, "10.8.0.5");
  EXPECT_EQ(state.peersCount, 2);
  EXPECT_EQ(state.dnsDomains, std::vector<std::string>{"corp.internal"});
  EXPECT_EQ(state.dnsServers, std::vector<std::string>{"10.8.0.1"});
  ASSERT_TRUE(state.exitNodes);
  EXPECT_EQ(state.exitNodes->at(0).Name, "Frankfurt");
  ASSERT_NE(state.lastPayload, nullptr);
}

TEST_F(Supervisor, AMachineEventClosesTheStreamOncePerIntervalAndTheSupervisorDialsAgain) {
  AgentState& state = makeState("tok", 20ms);
  StreamRenewal renewal(state);
  // Without a supervisor there is nothing to close and the event starts nothing.
  renewal.onMachineEvent();
  EXPECT_EQ(plane_.dialCount(), 0u);
  machine_->clock.advance(kMachineEventInterval);

  ::testing::internal::CaptureStderr();
  state.startTunnel();
  std::shared_ptr<FakeStream> first = plane_.waitForStream(1);
  ASSERT_NE(first, nullptr);
  first->push(kSync);
  ASSERT_TRUE(eventually([&] { return connected() && wsConn() == first; }));

  // A wake brings a burst: the first event closes the stream, the rest of the burst nothing.
  for (int i = 0; i < 3; ++i) renewal.onMachineEvent();
  std::shared_ptr<FakeStream> second = plane_.waitForStream(2);
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(first->closed());
  ASSERT_TRUE(eventually([&] { return wsConn() == second; }));
  renewal.onMachineEvent();
  EXPECT_FALSE(second->closed());

  // Once the interval has passed, the next event closes the new stream.
  machine_->clock.advance(kMachineEventInterval);
  renewal.onMachineEvent();
  ASSERT_NE(plane_.waitForStream(3), nullptr);
  EXPECT_TRUE(second->closed());
  std::string logged = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(plane_.dialCount(), 3u);
  EXPECT_EQ(countLines(logged, kDisconnected), 2) << logged;
}

TEST_F(Supervisor, AServerURLThatDoesNotParseFailsEveryAttempt) {
  AgentState& state = makeState("tok", 5ms, "http://[::1");
  ::testing::internal::CaptureStderr();
  state.startTunnel();
  std::this_thread::sleep_for(100ms);
  state.stopTunnel();
  ASSERT_TRUE(record_->waitAllEnded());
  std::string logged = ::testing::internal::GetCapturedStderr();
  EXPECT_GE(countLines(logged, std::string(kDisconnected) + "invalid server URL"), 2) << logged;
  EXPECT_EQ(plane_.dialCount(), 0u);
}

TEST_F(Supervisor, StopDuringTheWaitEndsAtOnceWithoutALine) {
  AgentState& state = makeState("tok", 10s);
  plane_.failDials(1);
  ::testing::internal::CaptureStderr();
  state.startTunnel();
  ASSERT_TRUE(plane_.waitForDials(1));
  std::this_thread::sleep_for(30ms);

  auto stopped = std::chrono::steady_clock::now();
  state.stopTunnel();
  ASSERT_TRUE(record_->waitAllEnded(2s));
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, 2s);
  std::string logged = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(countLines(logged, kDisconnected), 1) << "only the failed dial logs: " << logged;
}

TEST_F(Supervisor, StopDuringABlockedReadWritesOneLineAndClosesTheStream) {
  AgentState& state = makeState("tok", 10s);
  ::testing::internal::CaptureStderr();
  state.startTunnel();
  std::shared_ptr<FakeStream> stream = plane_.waitForStream(1);
  ASSERT_NE(stream, nullptr);
  stream->push(kSync);
  ASSERT_TRUE(eventually([&] { return connected() && stream->drained(); }));

  state.stopTunnel();
  ASSERT_TRUE(record_->waitAllEnded());
  std::string logged = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(countLines(logged, std::string(kDisconnected) + "use of closed network connection"), 1)
      << logged;
  EXPECT_TRUE(stream->closed());
  EXPECT_EQ(wsConn(), nullptr);
  EXPECT_FALSE(connected());

  // The stop removed the rules after the application had added them.
  std::vector<std::string> commands = powerShellCommands();
  ASSERT_EQ(commands.size(), 3u);
  EXPECT_TRUE(isRemoveCommand(commands[0]));
  EXPECT_FALSE(isRemoveCommand(commands[1]));
  EXPECT_TRUE(isRemoveCommand(commands[2]));
}

TEST_F(Supervisor, AStoppedSupervisorNeitherStoresItsConnectionNorApplies) {
  AgentState& state = makeState("tok", 10s);
  plane_.holdFirstDials(1);
  ::testing::internal::CaptureStderr();
  state.startTunnel();
  ASSERT_TRUE(plane_.waitForDials(1));

  // Stopped while dialing, and a newer supervisor already streams.
  state.stopTunnel();
  state.startTunnel();
  std::shared_ptr<FakeStream> newer = plane_.waitForStream(1);
  ASSERT_NE(newer, nullptr);
  ASSERT_TRUE(eventually([&] { return wsConn() == newer; }));

  // The held dial now succeeds, with a message already waiting on its stream.
  plane_.onDial([](FakeStream& stream) { stream.push(R"({"virtual_ip": "10.66.0.1"})"); });
  plane_.release();
  std::shared_ptr<FakeStream> stale = plane_.waitForStream(2);
  ASSERT_NE(stale, nullptr);
  ASSERT_TRUE(eventually([&] { return record_->ended() == 1; }));
  std::string logged = ::testing::internal::GetCapturedStderr();

  EXPECT_TRUE(stale->closed());
  EXPECT_FALSE(newer->closed());
  EXPECT_EQ(wsConn(), newer);
  EXPECT_EQ(virtualIP(), "") << "the stopped supervisor applied its message";
  EXPECT_EQ(countLines(logged, kDisconnected), 0) << logged;
}

TEST_F(Supervisor, AStoppedSupervisorDoesNotClearTheNewerOnesConnectedFlag) {
  AgentState& state = makeState("tok", 10s);
  plane_.holdFirstDials(1);
  state.startTunnel();
  ASSERT_TRUE(plane_.waitForDials(1));
  state.stopTunnel();

  state.startTunnel();
  std::shared_ptr<FakeStream> newer = plane_.waitForStream(1);
  ASSERT_NE(newer, nullptr);
  newer->push(R"({"virtual_ip": "10.8.0.9"})");
  ASSERT_TRUE(eventually([&] { return connected(); }));

  // The old supervisor's dial fails only now, long after it was stopped.
  plane_.failDials(1);
  plane_.release();
  ASSERT_TRUE(eventually([&] { return record_->ended() == 1; }));
  EXPECT_TRUE(connected());
  EXPECT_EQ(wsConn(), newer);
}

TEST_F(Supervisor, AStopThatOvertakesAMessageInFlightKeepsItFromBeingApplied) {
  AgentState& state = makeState("tok", 10s);
  state.startTunnel();
  std::shared_ptr<FakeStream> stream = plane_.waitForStream(1);
  ASSERT_NE(stream, nullptr);
  // The message has been read when the stop comes.
  stream->beforeNextDelivery([&] { state.stopTunnel(); });
  stream->push(kSync);
  ASSERT_TRUE(record_->waitAllEnded());

  EXPECT_FALSE(connected());
  EXPECT_EQ(virtualIP(), "");
  std::vector<std::string> commands = powerShellCommands();
  ASSERT_EQ(commands.size(), 1u) << "no rule may be added after the stop";
  EXPECT_TRUE(isRemoveCommand(commands[0]));
}

TEST_F(Supervisor, AStopDuringAnApplicationKeepsItsRulesFromComingBack) {
  AgentState& state = makeState("tok", 10s);
  state.startTunnel();
  std::shared_ptr<FakeStream> stream = plane_.waitForStream(1);
  ASSERT_NE(stream, nullptr);
  stream->push(R"({"virtual_ip": "10.8.0.5", "dns_servers": ["10.8.0.1"],
    "dns_search_domains": ["corp.internal"],
    "peers": [{"public_key": "AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE=",
               "endpoint": "held.example:51820"}]})");
  // The application has recorded the message and is looking the endpoint up.
  ASSERT_TRUE(lookupGate_->waitEntered());
  state.stopTunnel();
  lookupGate_->open();
  ASSERT_TRUE(record_->waitAllEnded());

  EXPECT_EQ(virtualIP(), "10.8.0.5") << "an application that had begun runs to its end";
  EXPECT_FALSE(connected());
  std::vector<std::string> commands = powerShellCommands();
  ASSERT_EQ(commands.size(), 1u) << "no rule may be added after the stop";
  EXPECT_TRUE(isRemoveCommand(commands[0]));
}

TEST_F(Supervisor, StopTunnelWhenNothingRunsClearsConnectedAndRemovesRules) {
  AgentState& state = makeState("");
  {
    std::unique_lock lock(state.mu);
    state.connected = true;
  }
  state.stopTunnel();
  state.stopTunnel();
  EXPECT_FALSE(connected());
  std::vector<std::string> commands = powerShellCommands();
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_TRUE(isRemoveCommand(commands[0]) && isRemoveCommand(commands[1]));
}

// Starts and stops from several threads while streams come and go. Run under ThreadSanitizer.
TEST_F(Supervisor, StormOfStartsAndStopsLeavesAtMostOneRunningSupervisor) {
  AgentState& state = makeState("tok", 1ms);
  auto dialNumber = std::make_shared<std::atomic<int>>(0);
  plane_.onDial([dialNumber](FakeStream& stream) {
    int n = (*dialNumber)++;
    if (n % 3 == 0) stream.push(R"({"virtual_ip": "10.8.0.1"})");
    if (n % 2 == 0) stream.breakStream();
  });

  std::mutex signalsMutex;
  std::vector<std::shared_ptr<StopSignal>> signals;
  std::atomic<int> violations{0};
  auto noteCurrentSignal = [&] {
    std::shared_ptr<StopSignal> current;
    {
      std::shared_lock lock(state.mu);
      current = state.stopConnCh;
    }
    std::lock_guard lock(signalsMutex);
    if (current) signals.push_back(current);
    std::set<StopSignal*> running;
    for (const auto& s : signals) {
      if (!s->raised()) running.insert(s.get());
    }
    if (running.size() > 1) ++violations;
  };

  ::testing::internal::CaptureStderr();
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w) {
    workers.emplace_back([&, w] {
      std::minstd_rand random(w + 1);
      for (int i = 0; i < 150; ++i) {
        switch (random() % 3) {
          case 0:
            state.startTunnel();
            break;
          case 1:
            state.stopTunnel();
            break;
          default:
            state.startTunnel();
            state.startTunnel();
            break;
        }
        noteCurrentSignal();
        if (random() % 4 == 0) std::this_thread::sleep_for(1ms);
      }
    });
  }
  for (std::thread& t : workers) t.join();
  state.stopTunnel();
  bool allEnded = record_->waitAllEnded(10s);
  ::testing::internal::GetCapturedStderr();

  ASSERT_TRUE(allEnded) << record_->started() << " started, " << record_->ended() << " ended";
  EXPECT_EQ(violations.load(), 0);
  EXPECT_GT(record_->started(), 1);
  EXPECT_EQ(wsConn(), nullptr);
  EXPECT_FALSE(connected());
  for (const auto& stream : plane_.streams()) EXPECT_TRUE(stream->closed());
}

}  // namespace
}  // namespace norvane
