// Start at login, its reg runs compared as values.
#include "autostart/autostart.h"

#include <gtest/gtest.h>

#include "support/fake_host.h"
#include "support/fake_tools.h"

namespace norvane {
namespace {

using testing::FakeHost;
using testing::FakeTools;
using testing::ToolRun;

const std::string kRunKey = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const std::string kExe = "C:\\Program Files\\Norvane VPN\\norvane-vpn.exe";

TEST(AutostartArguments, ExactListsForReg) {
  EXPECT_EQ(autostartAddArguments(kExe),
            (std::vector<std::string>{"add", kRunKey, "/v", "NorvaneVPN", "/t", "REG_SZ", "/d",
                                      "\"" + kExe + "\" --no-browser", "/f"}));
  EXPECT_EQ(autostartDeleteArguments(),
            (std::vector<std::string>{"delete", kRunKey, "/v", "NorvaneVPN", "/f"}));
  EXPECT_EQ(autostartQueryArguments(),
            (std::vector<std::string>{"query", kRunKey, "/v", "NorvaneVPN"}));
}

class AutostartRuns : public ::testing::Test {
 protected:
  FakeTools tools_;
  FakeHost host_;
  Autostart autostart_{tools_, host_};
};

TEST_F(AutostartRuns, EnableQueryDisableRunRegWithTheirLists) {
  host_.setExecutablePath(kExe);
  EXPECT_TRUE(autostart_.Enable());
  EXPECT_TRUE(autostart_.Enable());
  EXPECT_TRUE(autostart_.IsEnabled());
  EXPECT_EQ(tools_.registryValue(), "\"" + kExe + "\" --no-browser");
  EXPECT_TRUE(autostart_.Disable());
  EXPECT_FALSE(autostart_.IsEnabled());
  Result<void> again = autostart_.Disable();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "exit status 1");

  const ToolRun add{"reg", autostartAddArguments(kExe)};
  const ToolRun query{"reg", autostartQueryArguments()};
  const ToolRun remove{"reg", autostartDeleteArguments()};
  EXPECT_EQ(tools_.runs(), (std::vector<ToolRun>{add, add, query, remove, query, remove}));
}

TEST_F(AutostartRuns, WithoutTheExecutablesPathEnableRunsNothing) {
  host_.setExecutablePath(fail("no module path"));
  Result<void> enabled = autostart_.Enable();
  ASSERT_FALSE(enabled);
  EXPECT_EQ(enabled.error().message(), "no module path");
  EXPECT_TRUE(tools_.runs().empty());
}

TEST_F(AutostartRuns, AFailingOrMissingRegFailsEveryOperation) {
  tools_.script("reg", {5, ""});
  Result<void> enabled = autostart_.Enable();
  ASSERT_FALSE(enabled);
  EXPECT_EQ(enabled.error().message(), "exit status 5");
  EXPECT_FALSE(autostart_.IsEnabled());

  tools_.makeMissing("reg");
  EXPECT_FALSE(autostart_.Enable());
  EXPECT_FALSE(autostart_.Disable());
  EXPECT_FALSE(autostart_.IsEnabled());
}

// IsEnabled trusts a query only when reg succeeds and its combined output names the value
// with the exact letter case; the data is not looked at.
TEST_F(AutostartRuns, QueryOutputAndStatusDecideTogether) {
  struct Case {
    ProcessOutcome outcome;
    bool enabled;
  };
  const Case cases[] = {
      {{0, "    NorvaneVPN    REG_SZ    \"C:\\old\\place.exe\" --no-browser\r\n"}, true},
      {{0, "xNorvaneVPNx"}, true},
      {{0, "    norvanevpn    REG_SZ    x"}, false},
      {{0, "NORVANEVPN"}, false},
      {{0, "ERROR: unable to find the value"}, false},
      {{1, "    NorvaneVPN    REG_SZ    x"}, false},
      {{0, ""}, false},
  };
  for (const Case& c : cases) {
    tools_.script("reg", c.outcome);
    EXPECT_EQ(autostart_.IsEnabled(), c.enabled) << c.outcome.output;
  }
}

}  // namespace
}  // namespace norvane
