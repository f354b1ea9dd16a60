// Start at login against fake "reg" tools on PATH: the shared recording fake with its one-file
// registry, and a scripted fake that answers a query with given output and status.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "autostart/autostart.h"
#include "support/test_support.h"

namespace norvane {
namespace {

std::string fileText(const std::string& path) {
  std::ostringstream text;
  text << std::ifstream(path).rdbuf();
  return text.str();
}

class RecordingRegTest : public ::testing::Test {
 protected:
  test::TemporaryFolder folder_;
  std::string log_ = folder_ / "calls.jsonl";
  std::string registry_ = folder_ / "registry.json";
  test::ScopedEnvironment path_{
      "PATH", std::string(NORVANE_FAKE_TOOLS_DIR) + ":" + environmentVariable("PATH").value_or("")};
  test::ScopedEnvironment logVariable_{"NORVANE_FAKE_LOG", log_};
  test::ScopedEnvironment registryVariable_{"NORVANE_FAKE_REGISTRY", registry_};
  test::ScopedEnvironment exitVariable_{"FAKE_REG_EXIT", std::nullopt};
};

TEST_F(RecordingRegTest, EnableQueryDisableRoundTrip) {
  const std::string exe = "/opt/Norvane VPN/bin/norvane vpn";
  EXPECT_TRUE(EnableFor(exe));
  EXPECT_TRUE(EnableFor(exe));
  EXPECT_TRUE(IsEnabled());
  // Two enables leave one value, whose data is the quoted path and the option.
  EXPECT_EQ(fileText(registry_),
            "{\"HKCU\\\\Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Run\\\\NorvaneVPN\": "
            "\"\\\"/opt/Norvane VPN/bin/norvane vpn\\\" --no-browser\"}");
  EXPECT_TRUE(Disable());
  EXPECT_FALSE(IsEnabled());
  Result<void> again = Disable();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "exit status 1");

  const std::string add =
      "{\"tool\": \"reg\", \"args\": [\"add\", "
      "\"HKCU\\\\Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Run\", \"/v\", "
      "\"NorvaneVPN\", \"/t\", \"REG_SZ\", \"/d\", "
      "\"\\\"/opt/Norvane VPN/bin/norvane vpn\\\" --no-browser\", \"/f\"]}\n";
  const std::string query =
      "{\"tool\": \"reg\", \"args\": [\"query\", "
      "\"HKCU\\\\Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Run\", \"/v\", "
      "\"NorvaneVPN\"]}\n";
  const std::string remove =
      "{\"tool\": \"reg\", \"args\": [\"delete\", "
      "\"HKCU\\\\Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Run\", \"/v\", "
      "\"NorvaneVPN\", \"/f\"]}\n";
  EXPECT_EQ(fileText(log_), add + add + query + remove + query + remove);
}

TEST_F(RecordingRegTest, EnableUsesTheRunningExecutable) {
  ASSERT_TRUE(Enable());
  Result<std::string> self = executablePath();
  ASSERT_TRUE(self);
  EXPECT_NE(fileText(registry_).find("\"\\\"" + *self + "\\\" --no-browser\""), std::string::npos)
      << fileText(registry_);
}

TEST_F(RecordingRegTest, AFailingRegMakesEnableFailAndIsEnabledFalse) {
  test::ScopedEnvironment exit("FAKE_REG_EXIT", "5");
  Result<void> enabled = EnableFor("/x");
  ASSERT_FALSE(enabled);
  EXPECT_EQ(enabled.error().message(), "exit status 5");
  EXPECT_FALSE(IsEnabled());
}

TEST(AutostartWithoutReg, EveryOperationFails) {
  test::TemporaryFolder empty;
  test::ScopedEnvironment path("PATH", test::utf8Path(empty.path()));
  EXPECT_FALSE(Enable());
  EXPECT_FALSE(Disable());
  EXPECT_FALSE(IsEnabled());
}

// IsEnabled trusts a query only when reg succeeds and its combined output names the value
// with the exact letter case; the data is not looked at.
TEST(AutostartQuery, OutputAndStatusDecideTogether) {
  struct Case {
    std::string script;
    bool enabled;
  };
  const Case cases[] = {
      {"echo '    NorvaneVPN    REG_SZ    \"C:\\old\\place.exe\" --no-browser'", true},
      {"echo 'NorvaneVPN' >&2", true},
      {"printf 'xNorvaneVPNx'", true},
      {"echo '    norvanevpn    REG_SZ    x'", false},
      {"echo 'NORVANEVPN'", false},
      {"echo 'ERROR: unable to find the value'", false},
      {"echo '    NorvaneVPN    REG_SZ    x'; exit 1", false},
      {"exit 0", false},
  };
  for (const Case& c : cases) {
    test::TemporaryFolder bin;
    const std::string reg = bin / "reg";
    std::ofstream(reg) << "#!/bin/sh\n" << c.script << "\n";
    chmod(reg.c_str(), 0755);
    test::ScopedEnvironment path("PATH", test::utf8Path(bin.path()) + ":/usr/bin:/bin");
    EXPECT_EQ(IsEnabled(), c.enabled) << c.script;
  }
}

}  // namespace
}  // namespace norvane
