#include "autostart/autostart.h"

#include <gtest/gtest.h>

namespace norvane {
namespace {

const std::string kRunKey = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";

TEST(AutostartArguments, ExactListsForReg) {
  EXPECT_EQ(autostartAddArguments("C:\\Program Files\\Norvane VPN\\norvane-vpn.exe"),
            (std::vector<std::string>{
                "add", kRunKey, "/v", "NorvaneVPN", "/t", "REG_SZ", "/d",
                "\"C:\\Program Files\\Norvane VPN\\norvane-vpn.exe\" --no-browser", "/f"}));
  EXPECT_EQ(autostartDeleteArguments(),
            (std::vector<std::string>{"delete", kRunKey, "/v", "NorvaneVPN", "/f"}));
  EXPECT_EQ(autostartQueryArguments(),
            (std::vector<std::string>{"query", kRunKey, "/v", "NorvaneVPN"}));
}

}  // namespace
}  // namespace norvane
