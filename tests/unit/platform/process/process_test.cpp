// Process tests that hold on both builds, run against the test child built beside this test.
#include "platform/process/process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "support/test_support.h"

namespace norvane {
namespace {

constexpr const char* kChild = "norvane-test-child";

// A runner that looks for tools in the test child's folder only.
class ProcessTest : public ::testing::Test {
 protected:
  SystemToolRunner tools_{test::testBinaryFolder()};
};

std::vector<std::string> splitAtNul(const std::string& text) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t end; (end = text.find('\0', start)) != std::string::npos; start = end + 1) {
    parts.push_back(text.substr(start, end - start));
  }
  return parts;
}

TEST_F(ProcessTest, EachArgumentArrivesWhole) {
  const std::vector<std::string> tricky = {
      "plain",
      "",
      "two words",
      "tab\there",
      "say \"hi\"",
      "\"",
      "C:\\Program Files\\",
      "a\\\\b c",
      "a\\\"b",
      "trailing\\",
      "\"C:\\Program Files\\Norvane VPN\\norvane-vpn.exe\" --no-browser",
      "&|<>^%PATH%$HOME;*?",
      "Zo\xC3\xAB \xE2\x80\x94 \xE6\x97\xA5\xE6\x9C\xAC",
  };
  std::vector<std::string> args{"args"};
  args.insert(args.end(), tricky.begin(), tricky.end());
  Result<ProcessOutcome> outcome = tools_.run(kChild, args, ChildOutput::Capture);
  ASSERT_TRUE(outcome) << outcome.error().message();
  EXPECT_EQ(outcome->exitStatus, 0);
  EXPECT_EQ(splitAtNul(outcome->output), tricky);
}

TEST_F(ProcessTest, CaptureTakesBothStreamsInOrderAndTheExitStatus) {
  Result<ProcessOutcome> outcome = tools_.run(kChild, {"mixed"}, ChildOutput::Capture);
  ASSERT_TRUE(outcome) << outcome.error().message();
  EXPECT_EQ(outcome->exitStatus, 3);
  EXPECT_EQ(outcome->output, "out 1\nerr 1\nout 2\n");

  Result<ProcessOutcome> discarded = tools_.run(kChild, {"mixed"}, ChildOutput::Discard);
  ASSERT_TRUE(discarded) << discarded.error().message();
  EXPECT_EQ(discarded->exitStatus, 3);
  EXPECT_EQ(discarded->output, "");
}

// Callers on different threads (HTTP handlers, the tray) run tools at the same time; each must
// get exactly its own child's output.
TEST_F(ProcessTest, ConcurrentRunsKeepTheirOutputApart) {
  std::vector<std::thread> threads;
  std::vector<std::string> failures(8);
  for (size_t t = 0; t < failures.size(); ++t) {
    threads.emplace_back([this, t, &failures] {
      for (int run = 0; run < 10 && failures[t].empty(); ++run) {
        const std::string mark = "thread " + std::to_string(t) + " run " + std::to_string(run);
        Result<ProcessOutcome> outcome = tools_.run(kChild, {"args", mark}, ChildOutput::Capture);
        if (!outcome) {
          failures[t] = outcome.error().message();
        } else if (outcome->output != mark + '\0') {
          failures[t] = mark + " got \"" + outcome->output + "\"";
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const std::string& failure : failures) EXPECT_EQ(failure, "");
}

TEST_F(ProcessTest, RunToSuccessReportsTheExitStatus) {
  Result<void> ran = tools_.runToSuccess(kChild, {"mixed"});
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error().message(), "exit status 3");
  EXPECT_TRUE(tools_.runToSuccess(kChild, {"args"}));
}

TEST_F(ProcessTest, AMissingToolIsAnErrorNamingIt) {
  const std::string tool = "norvane-no-such-tool";
  Result<ProcessOutcome> outcome = tools_.run(tool, {}, ChildOutput::Capture);
  ASSERT_FALSE(outcome);
  std::vector<Result<void>> failures{fail(outcome.error()), tools_.runToSuccess(tool, {}),
                                     tools_.start(tool, {})};
  for (const Result<void>& failure : failures) {
    ASSERT_FALSE(failure);
    const std::string& message = failure.error().message();
    EXPECT_NE(message.find("\"" + tool + "\""), std::string::npos) << message;
    EXPECT_NE(message.find("not found"), std::string::npos) << message;
  }
}

TEST_F(ProcessTest, StartProcessReturnsWithoutWaiting) {
  test::TemporaryFolder folder;
  const std::string pidFile = folder / "pid";
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(tools_.start(kChild, {"pid-then-sleep", pidFile}));
  // The child sleeps a whole second; returning well before that shows nobody waited for it.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(700));

  std::string pid;
  for (int i = 0; i < 100 && pid.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::string line;
    if (std::getline(std::ifstream(test::pathFromUtf8(pidFile)), line) && !line.empty()) pid = line;
  }
  EXPECT_FALSE(pid.empty()) << "the child never ran";
}

}  // namespace
}  // namespace norvane
