// Split-DNS runs through the recording fake powershell on PATH.
#include "splitdns/split_dns.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/json.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "splitdns/nrpt_commands.h"

namespace norvane {
namespace {

namespace fs = std::filesystem;

struct ToolCall {
  std::string tool;
  std::vector<std::string> args;
  bool operator==(const ToolCall&) const = default;
};

std::ostream& operator<<(std::ostream& out, const ToolCall& call) {
  out << call.tool;
  for (const std::string& arg : call.args) out << " [" << arg << "]";
  return out;
}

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
  void SetUp() override {
    // Unique per run: other checkouts may run the same test at the same time.
    folder_ = fs::temp_directory_path() /
              (std::string("splitdns-") +
               ::testing::UnitTest::GetInstance()->current_test_info()->name() + "-" +
               std::to_string(std::random_device{}()));
    fs::remove_all(folder_);
    fs::create_directories(folder_ / "empty");
    log_ = folder_ / "calls.jsonl";
    originalPath_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("NORVANE_FAKE_LOG", log_.c_str(), 1);
    setenv("PATH", (std::string(NORVANE_FAKES_DIR) + ":" + originalPath_).c_str(), 1);
    unsetenv("FAKE_POWERSHELL_EXIT");
  }

  void TearDown() override {
    setenv("PATH", originalPath_.c_str(), 1);
    unsetenv("FAKE_POWERSHELL_EXIT");
    fs::remove_all(folder_);
  }

  std::vector<ToolCall> calls() const {
    std::vector<ToolCall> found;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);) {
      boost::json::object entry = boost::json::parse(line).as_object();
      ToolCall call{std::string(entry.at("tool").as_string()), {}};
      for (const auto& arg : entry.at("args").as_array()) {
        call.args.emplace_back(arg.as_string());
      }
      found.push_back(std::move(call));
    }
    return found;
  }

  fs::path folder_;
  fs::path log_;
  std::string originalPath_;
};

TEST_F(SplitDnsRuns, ApplyRemovesThenAddsOneRuleWithTheFirstServer) {
  ::testing::internal::CaptureStderr();
  ApplySplitDNS("wg0", {" .corp.internal ", "", "b.example"}, {"10.8.0.1", "10.8.0.2"});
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
  for (const auto& [domains, servers] : cases) ApplySplitDNS("wg0", domains, servers);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(calls().empty());
}

TEST_F(SplitDnsRuns, OnlyBlankDomainsRemoveAndAddNothing) {
  ::testing::internal::CaptureStderr();
  ApplySplitDNS("wg0", {" ", ".", ""}, {"10.8.0.1"});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(calls(), std::vector<ToolCall>{removeCall()});
}

TEST_F(SplitDnsRuns, AFailedAddLogsTheNoticeAndAFailedRemoveNothing) {
  setenv("FAKE_POWERSHELL_EXIT", "1", 1);
  ::testing::internal::CaptureStderr();
  ApplySplitDNS("wg0", {"corp.internal"}, {"10.8.0.1"});
  RemoveSplitDNS("wg0");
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
  setenv("PATH", (folder_ / "empty").c_str(), 1);
  ::testing::internal::CaptureStderr();
  ApplySplitDNS("wg0", {"corp.internal"}, {"10.8.0.1"});
  RemoveSplitDNS("wg0");
  std::string logged = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(logged.find("Windows NRPT Split-DNS notice (requires admin/service): "),
            std::string::npos);
  EXPECT_EQ(logged.find('\n'), logged.size() - 1) << "only one line expected: " << logged;
}

TEST_F(SplitDnsRuns, JobsRunInQueueOrderAndStillWantedIsAskedAtTheirTurn) {
  QueueRemoveSplitDNS("wg0");
  size_t callsSeenWhenAsked = 99;
  ApplySplitDNS("wg0", {"corp.internal"}, {"10.8.0.1"}, [&] {
    callsSeenWhenAsked = calls().size();
    return true;
  });
  EXPECT_EQ(callsSeenWhenAsked, 1u) << "the queued removal runs before the application";
  EXPECT_EQ(calls(), (std::vector<ToolCall>{removeCall(), removeCall(),
                                            addCall("'.corp.internal'", "10.8.0.1")}));

  ApplySplitDNS("wg0", {"other.internal"}, {"10.8.0.1"}, [] { return false; });
  EXPECT_EQ(calls().size(), 3u) << "an application no longer wanted runs nothing";
}

TEST_F(SplitDnsRuns, OverlappingCallersNeverInterleaveTheirRuns) {
  ::testing::internal::CaptureStderr();
  std::vector<std::thread> callers;
  for (int i = 0; i < 6; ++i) {
    callers.emplace_back([i] {
      if (i % 3 == 2) {
        RemoveSplitDNS("wg0");
      } else {
        ApplySplitDNS("wg0", {"d" + std::to_string(i) + ".internal"}, {"10.8.0.1"});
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
