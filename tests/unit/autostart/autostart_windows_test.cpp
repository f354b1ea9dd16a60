// Start at login with Windows' own reg.exe (under Wine in the test build). The tests write the
// real "NorvaneVPN" value of the test user and remove it again.
#include <gtest/gtest.h>

#include "autostart/autostart.h"
#include "platform/host/host.h"
#include "platform/process/process.h"

namespace norvane {
namespace {

std::string queryOutput() {
  Result<ProcessOutcome> outcome =
      runProcess("reg", autostartQueryArguments(), ChildOutput::Capture);
  return outcome ? outcome->output : outcome.error().message();
}

class AutostartRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { (void)Disable(); }
  void TearDown() override { (void)Disable(); }
};

TEST_F(AutostartRegistryTest, EnableQueryDisableWithTheRealTool) {
  EXPECT_FALSE(IsEnabled());
  Result<void> missing = Disable();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "exit status 1");

  ASSERT_TRUE(Enable());
  ASSERT_TRUE(Enable());
  EXPECT_TRUE(IsEnabled());
  Result<std::string> self = executablePath();
  ASSERT_TRUE(self);
  EXPECT_NE(queryOutput().find("    \"" + *self + "\" --no-browser\r\n"), std::string::npos)
      << queryOutput();

  ASSERT_TRUE(Disable());
  EXPECT_FALSE(IsEnabled());
  EXPECT_FALSE(Disable());
}

TEST_F(AutostartRegistryTest, APathWithBlanksIsStoredWhole) {
  const std::string exe = "C:\\Program Files\\Norvane VPN\\norvane-vpn.exe";
  ASSERT_TRUE(EnableFor(exe));
  EXPECT_TRUE(IsEnabled());
  EXPECT_NE(queryOutput().find("    \"" + exe + "\" --no-browser\r\n"), std::string::npos)
      << queryOutput();
}

}  // namespace
}  // namespace norvane
