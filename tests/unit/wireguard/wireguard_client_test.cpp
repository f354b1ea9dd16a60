#include "wireguard/wireguard_client.h"

#include <gtest/gtest.h>

#include <thread>

namespace norvane {
namespace {

// A back end that answers as told and records what it was asked.
struct FakeBackend final : WireGuardBackend {
  struct Log {
    std::vector<std::string> calls;
    std::vector<std::chrono::milliseconds> remaining;  // of the deadline each was given
  };
  FakeBackend(std::string name, Result<Outcome> answer, Log& log, Result<void> closeResult = {})
      : name(std::move(name)),
        answer(std::move(answer)),
        closeResult(std::move(closeResult)),
        log(log) {}

  Result<Outcome> configure(const std::string& interfaceName, const WireGuardInterfaceConfig&,
                            const Deadline& deadline) override {
    log.calls.push_back(name + ".configure(" + interfaceName + ")");
    log.remaining.push_back(deadline.remaining());
    std::this_thread::sleep_for(delay);
    return answer;
  }
  Result<void> close() override {
    log.calls.push_back(name + ".close");
    return closeResult;
  }

  std::string name;
  Result<Outcome> answer;
  Result<void> closeResult;
  Log& log;
  std::chrono::milliseconds delay{0};
};

const Result<WireGuardBackend::Outcome> notFound = WireGuardBackend::Outcome::noSuchInterface;
const Result<WireGuardBackend::Outcome> applied = WireGuardBackend::Outcome::applied;

TEST(WireGuardClient, BackEndsDecideInOrder) {
  struct Case {
    const char* what;
    Result<WireGuardBackend::Outcome> first, second;
    const char* error;  // nullptr: success
    std::vector<std::string> calls;
  };
  const std::vector<std::string> both = {"nt.configure(wg0)", "pipe.configure(wg0)"};
  const std::vector<std::string> firstOnly = {"nt.configure(wg0)"};
  const Case cases[] = {
      {"not found passes on", notFound, applied, nullptr, both},
      {"not found passes on to a failure", notFound, fail("errno=13"), "errno=13", both},
      {"first having it decides", applied, fail("unused"), nullptr, firstOnly},
      {"other failure ends the request", fail("access denied"), applied, "access denied",
       firstOnly},
      {"none has it", notFound, notFound, "WireGuard interface wg0 not found", both},
  };
  for (const Case& c : cases) {
    FakeBackend::Log log;
    std::vector<std::unique_ptr<WireGuardBackend>> backends;
    backends.push_back(std::make_unique<FakeBackend>("nt", c.first, log));
    backends.push_back(std::make_unique<FakeBackend>("pipe", c.second, log));
    WireGuardClient client(std::move(backends));

    Result<void> configured = client.configureDevice("wg0", WireGuardInterfaceConfig{});
    if (c.error == nullptr) {
      EXPECT_TRUE(configured) << c.what;
    } else {
      ASSERT_FALSE(configured) << c.what;
      EXPECT_EQ(configured.error().message(), c.error) << c.what;
    }
    EXPECT_EQ(log.calls, c.calls) << c.what;
  }
}

TEST(WireGuardClient, WithoutBackEndsNothingIsFound) {
  WireGuardClient client({});
  Result<void> configured = client.configureDevice("wg0", WireGuardInterfaceConfig{});
  ASSERT_FALSE(configured);
  EXPECT_EQ(configured.error().message(), "WireGuard interface wg0 not found");
}

TEST(WireGuardClient, OneTimeLimitCoversEveryBackEndAsked) {
  FakeBackend::Log log;
  auto slow = std::make_unique<FakeBackend>("nt", notFound, log);
  slow->delay = std::chrono::milliseconds(300);
  std::vector<std::unique_ptr<WireGuardBackend>> backends;
  backends.push_back(std::move(slow));
  backends.push_back(std::make_unique<FakeBackend>("pipe", applied, log));
  WireGuardClient client(std::move(backends), std::chrono::milliseconds(1000));

  EXPECT_TRUE(client.configureDevice("wg0", WireGuardInterfaceConfig{}));
  ASSERT_EQ(log.remaining.size(), 2u);
  EXPECT_GT(log.remaining[0], std::chrono::milliseconds(900));
  EXPECT_LE(log.remaining[1], std::chrono::milliseconds(700)) << "the second gets what is left";
  EXPECT_GT(log.remaining[1], std::chrono::milliseconds(0));

  // The shipped limit is ten seconds.
  log = {};
  backends.clear();
  backends.push_back(std::make_unique<FakeBackend>("nt", notFound, log));
  EXPECT_FALSE(WireGuardClient(std::move(backends)).configureDevice("wg0", {}));
  EXPECT_GT(log.remaining.at(0), std::chrono::milliseconds(9900));
  EXPECT_LE(log.remaining.at(0), std::chrono::milliseconds(10000));
}

TEST(Deadline, CappedTakesTheEarlierAndExceededNamesTheLimitThatApplied) {
  Deadline request(std::chrono::seconds(10));
  Deadline opening = request.capped(std::chrono::seconds(2));
  EXPECT_LE(opening.remaining(), std::chrono::seconds(2));
  EXPECT_GT(opening.remaining(), std::chrono::milliseconds(1900));
  EXPECT_EQ(opening.exceeded("opening the WireGuard pipe").message(),
            "opening the WireGuard pipe: no answer from WireGuard within 2 s");
  Deadline late = Deadline(std::chrono::milliseconds(250)).capped(std::chrono::seconds(2));
  EXPECT_LE(late.remaining(), std::chrono::milliseconds(250));
  EXPECT_EQ(late.exceeded("x").message(), "x: no answer from WireGuard within 250 ms");

  Deadline passed(std::chrono::milliseconds(0));
  EXPECT_TRUE(passed.passed());
  EXPECT_EQ(passed.remaining(), std::chrono::milliseconds(0));
  EXPECT_FALSE(request.passed());
}

TEST(WireGuardClient, CloseStopsAtTheFirstFailure) {
  FakeBackend::Log log;
  std::vector<std::unique_ptr<WireGuardBackend>> backends;
  backends.push_back(std::make_unique<FakeBackend>("nt", notFound, log, fail("busy")));
  backends.push_back(std::make_unique<FakeBackend>("pipe", notFound, log));
  WireGuardClient client(std::move(backends));
  Result<void> closed = client.close();
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().message(), "busy");
  EXPECT_EQ(log.calls, std::vector<std::string>{"nt.close"});

  FakeBackend::Log okLog;
  backends.clear();
  backends.push_back(std::make_unique<FakeBackend>("nt", notFound, okLog));
  backends.push_back(std::make_unique<FakeBackend>("pipe", notFound, okLog));
  EXPECT_TRUE(WireGuardClient(std::move(backends)).close());
  EXPECT_EQ(okLog.calls, (std::vector<std::string>{"nt.close", "pipe.close"}));
}

}  // namespace
}  // namespace norvane
