#include "platform/wireguard/wireguard_client.h"

#include <gtest/gtest.h>

namespace norvane {
namespace {

// A back end that answers as told and records what it was asked.
struct FakeBackend final : WireGuardBackend {
  struct Log {
    std::vector<std::string> calls;
  };
  FakeBackend(std::string name, std::optional<Status> answer, Log& log, Status closeResult = ok)
      : name(std::move(name)),
        answer(std::move(answer)),
        closeResult(std::move(closeResult)),
        log(log) {}

  std::optional<Status> configure(const std::string& interfaceName,
                                  const WireGuardInterfaceConfig&) override {
    log.calls.push_back(name + ".configure(" + interfaceName + ")");
    return answer;
  }
  Status close() override {
    log.calls.push_back(name + ".close");
    return closeResult;
  }

  std::string name;
  std::optional<Status> answer;
  Status closeResult;
  Log& log;
};

constexpr std::nullopt_t notFound = std::nullopt;

TEST(WireGuardClient, BackEndsDecideInOrder) {
  struct Case {
    const char* what;
    std::optional<Status> first, second;
    const char* error;  // nullptr: success
    std::vector<std::string> calls;
  };
  const std::vector<std::string> both = {"nt.configure(wg0)", "pipe.configure(wg0)"};
  const std::vector<std::string> firstOnly = {"nt.configure(wg0)"};
  const Case cases[] = {
      {"not found passes on", notFound, Status(ok), nullptr, both},
      {"not found passes on to a failure", notFound, Status(Error("errno=13")), "errno=13", both},
      {"first having it decides", Status(ok), Status(Error("unused")), nullptr, firstOnly},
      {"other failure ends the request", Status(Error("access denied")), Status(ok),
       "access denied", firstOnly},
      {"none has it", notFound, notFound, "WireGuard interface wg0 not found", both},
  };
  for (const Case& c : cases) {
    FakeBackend::Log log;
    std::vector<std::unique_ptr<WireGuardBackend>> backends;
    backends.push_back(std::make_unique<FakeBackend>("nt", c.first, log));
    backends.push_back(std::make_unique<FakeBackend>("pipe", c.second, log));
    WireGuardClient client(std::move(backends));

    Status status = client.configureDevice("wg0", WireGuardInterfaceConfig{});
    if (c.error == nullptr) {
      EXPECT_FALSE(status) << c.what;
    } else {
      ASSERT_TRUE(status) << c.what;
      EXPECT_EQ(status->message(), c.error) << c.what;
    }
    EXPECT_EQ(log.calls, c.calls) << c.what;
  }
}

TEST(WireGuardClient, WithoutBackEndsNothingIsFound) {
  WireGuardClient client({});
  Status status = client.configureDevice("wg0", WireGuardInterfaceConfig{});
  ASSERT_TRUE(status);
  EXPECT_EQ(status->message(), "WireGuard interface wg0 not found");
}

TEST(WireGuardClient, CloseStopsAtTheFirstFailure) {
  FakeBackend::Log log;
  std::vector<std::unique_ptr<WireGuardBackend>> backends;
  backends.push_back(std::make_unique<FakeBackend>("nt", notFound, log, Error("busy")));
  backends.push_back(std::make_unique<FakeBackend>("pipe", notFound, log));
  WireGuardClient client(std::move(backends));
  Status status = client.close();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->message(), "busy");
  EXPECT_EQ(log.calls, std::vector<std::string>{"nt.close"});

  FakeBackend::Log okLog;
  backends.clear();
  backends.push_back(std::make_unique<FakeBackend>("nt", notFound, okLog));
  backends.push_back(std::make_unique<FakeBackend>("pipe", notFound, okLog));
  EXPECT_FALSE(WireGuardClient(std::move(backends)).close());
  EXPECT_EQ(okLog.calls, (std::vector<std::string>{"nt.close", "pipe.close"}));
}

}  // namespace
}  // namespace norvane
