// Start at login with Windows' own reg.exe (under Wine in the test build). The tests write the
// real "NorvaneVPN" value of the test user and remove it again.
#include <gtest/gtest.h>

#include "autostart/autostart.h"
#include "platform/host/host.h"
#include "platform/process/process.h"
#include "support/fake_host.h"

namespace norvane {
namespace {

std::string queryOutput() {
  Result<ProcessOutcome> outcome =
      runProcess("reg", autostartQueryArguments(), ChildOutput::Capture);
  return outcome ? outcome->output : outcome.error().message();
}

class AutostartRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { (void)autostart_.Disable(); }
  void TearDown() override { (void)autostart_.Disable(); }

  SystemToolRunner tools_;
  SystemHostFacts host_;
  Autostart autostart_{tools_, host_};
};

TEST_F(AutostartRegistryTest, EnableQueryDisableWithTheRealTool) {
  EXPECT_FALSE(autostart_.IsEnabled());
  Result<void> missing = autostart_.Disable();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "exit status 1");

  ASSERT_TRUE(autostart_.Enable());
  ASSERT_TRUE(autostart_.Enable());
  EXPECT_TRUE(autostart_.IsEnabled());
  Result<std::string> self = executablePath();
  ASSERT_TRUE(self);
  EXPECT_NE(queryOutput().find("    \"" + *self + "\" --no-browser\r\n"), std::string::npos)
      << queryOutput();

  ASSERT_TRUE(autostart_.Disable());
  EXPECT_FALSE(autostart_.IsEnabled());
  EXPECT_FALSE(autostart_.Disable());
}

TEST_F(AutostartRegistryTest, APathWithBlanksIsStoredWhole) {
  const std::string exe = "C:\\Program Files\\Norvane VPN\\norvane-vpn.exe";
  testing::FakeHost host;
  host.setExecutablePath(exe);
  Autostart elsewhere(tools_, host);
  ASSERT_TRUE(elsewhere.Enable());
  EXPECT_TRUE(autostart_.IsEnabled());
  EXPECT_NE(queryOutput().find("    \"" + exe + "\" --no-browser\r\n"), std::string::npos)
      << queryOutput();
}

}  // namespace
}  // namespace norvane
