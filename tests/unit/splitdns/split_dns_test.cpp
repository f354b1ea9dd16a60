// Split-DNS runs, recorded as values by the fake tools.
#include "splitdns/split_dns.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "splitdns/nrpt_commands.h"
#include "support/fake_tools.h"

namespace norvane {
namespace {

using testing::FakeTools;
using ToolCall = testing::ToolRun;

ToolCall powershell(const std::string& command) {
  return {"powershell", powerShellArguments(command)};
}

ToolCall removeCall() { return powershell(removeNrptRulesCommand()); }

ToolCall addCall(const std::string& namespaces, const std::string& server) {
  return powershell("Add-DnsClientNrptRule -Namespace " + namespaces + " -NameServers '" + server +
                    "' -DisplayName 'Norvane-VPN-SplitDNS' -ErrorAction SilentlyContinue");
}

class SplitDnsRuns : public ::testing::Test {
 protected:
  std::vector<ToolCall> calls() const { return tools_.runs(); }

  FakeTools tools_;
  SplitDns splitDns_{tools_};
};

TEST_F(SplitDnsRuns, ApplyRemovesThenAddsOneRuleWithTheFirstServer) {
  ::testing::internal::CaptureStderr();
  splitDns_.ApplySplitDNS("wg0", {" .corp.internal ", "", "b.example"}, {"10.8.0.1", "10.8.0.2"});
  std::string logged = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(calls(), (std::vector<ToolCall>{removeCall(),
                                            addCall("'.corp.internal','.b.example'", "10.8.0.1")}));
  // The line shows the domains as the caller passed them.
  EXPECT_NE(logged.find("Windows Split-DNS active ( .corp.internal ,,b.example -> 10.8.0.1)\n"),
            std::string::npos)
      << logged;
}

TEST_F(SplitDnsRuns, NothingRunsWithoutDomainsOrServers) {
  const std::pair<std::vector<std::string>, std::vector<std::string>> cases[] = {
      {{}, {"10.8.0.1"}}, {{"corp.internal"}, {}}, {{}, {}}};
  ::testing::internal::CaptureStderr();
  for (const auto& [domains, servers] : cases) splitDns_.ApplySplitDNS("wg0", domains, servers);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(calls().empty());
}

TEST_F(SplitDnsRuns, OnlyBlankDomainsRemoveAndAddNothing) {
  ::testing::internal::CaptureStderr();
  splitDns_.ApplySplitDNS("wg0", {" ", ".", ""}, {"10.8.0.1"});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(calls(), std::vector<ToolCall>{removeCall()});
}

TEST_F(SplitDnsRuns, AFailedAddLogsTheNoticeAndAFailedRemoveNothing) {
  tools_.script("powershell", {1, ""});
  ::testing::internal::CaptureStderr();
  splitDns_.ApplySplitDNS("wg0", {"corp.internal"}, {"10.8.0.1"});
  splitDns_.RemoveSplitDNS("wg0");
  std::string logged = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(calls(), (std::vector<ToolCall>{removeCall(), addCall("'.corp.internal'", "10.8.0.1"),
                                            removeCall()}));
  const std::string notice =
      " Windows NRPT Split-DNS notice (requires admin/service): exit status 1\n";
  ASSERT_GE(logged.size(), notice.size());
  EXPECT_EQ(logged.substr(logged.size() - notice.size()), notice) << logged;
  EXPECT_EQ(logged.find('\n'), logged.size() - 1) << "only one line expected: " << logged;
}

TEST_F(SplitDnsRuns, AMissingPowerShellLogsTheNotice) {
  tools_.makeMissing("powershell");
  ::testing::internal::CaptureStderr();
  splitDns_.ApplySplitDNS("wg0", {"corp.internal"}, {"10.8.0.1"});
  splitDns_.RemoveSplitDNS("wg0");
  std::string logged = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(logged.find("Windows NRPT Split-DNS notice (requires admin/service): "),
            std::string::npos);
  EXPECT_EQ(logged.find('\n'), logged.size() - 1) << "only one line expected: " << logged;
}

TEST_F(SplitDnsRuns, JobsRunInQueueOrderAndStillWantedIsAskedAtTheirTurn) {
  splitDns_.QueueRemoveSplitDNS("wg0");
  size_t callsSeenWhenAsked = 99;
  splitDns_.ApplySplitDNS("wg0", {"corp.internal"}, {"10.8.0.1"}, [&] {
    callsSeenWhenAsked = calls().size();
    return true;
  });
  EXPECT_EQ(callsSeenWhenAsked, 1u) << "the queued removal runs before the application";
  EXPECT_EQ(calls(), (std::vector<ToolCall>{removeCall(), removeCall(),
                                            addCall("'.corp.internal'", "10.8.0.1")}));

  splitDns_.ApplySplitDNS("wg0", {"other.internal"}, {"10.8.0.1"}, [] { return false; });
  EXPECT_EQ(calls().size(), 3u) << "an application no longer wanted runs nothing";
}

TEST_F(SplitDnsRuns, OverlappingCallersNeverInterleaveTheirRuns) {
  // Runs that take a while, as PowerShell's do, give overlapping callers room to interleave.
  tools_.beforeAnswer(
      [](const ToolCall&) { std::this_thread::sleep_for(std::chrono::milliseconds(2)); });
  ::testing::internal::CaptureStderr();
  std::vector<std::thread> callers;
  for (int i = 0; i < 6; ++i) {
    callers.emplace_back([this, i] {
      if (i % 3 == 2) {
        splitDns_.RemoveSplitDNS("wg0");
      } else {
        splitDns_.ApplySplitDNS("wg0", {"d" + std::to_string(i) + ".internal"}, {"10.8.0.1"});
      }
    });
  }
  for (std::thread& caller : callers) caller.join();
  ::testing::internal::GetCapturedStderr();

  std::vector<ToolCall> recorded = calls();
  ASSERT_EQ(recorded.size(), 10u);
  int adds = 0;
  for (size_t i = 0; i < recorded.size(); ++i) {
    if (recorded[i] == removeCall()) continue;
    ++adds;
    ASSERT_GT(i, 0u);
    EXPECT_EQ(recorded[i - 1], removeCall()) << "each add directly follows its own removal";
  }
  EXPECT_EQ(adds, 4);
}

}  // namespace
}  // namespace norvane
