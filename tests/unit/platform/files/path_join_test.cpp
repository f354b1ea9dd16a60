#include "platform/files/path_join.h"

#include <gtest/gtest.h>

#include "platform/files/files.h"

namespace norvane {
namespace {

struct JoinCase {
  std::string folder;
  std::string name;
  std::string joined;
};

TEST(JoinPath, WindowsRules) {
  const JoinCase cases[] = {
      {"C:\\Users\\Bob", ".norvane-vpn", "C:\\Users\\Bob\\.norvane-vpn"},
      {"C:\\Users\\Bob\\", ".norvane-vpn", "C:\\Users\\Bob\\.norvane-vpn"},
      {"C:/Users/Bob", "wg.key", "C:\\Users\\Bob\\wg.key"},
      {"C:\\Users\\\\Bob\\.\\x\\..", "wg.key", "C:\\Users\\Bob\\wg.key"},
      {"C:\\", "\\wg.key", "C:\\wg.key"},
      {"C:\\..\\..", "a", "C:\\a"},
      {"C:", "a", "C:a"},
      {"\\\\server\\share", "a", "\\\\server\\share\\a"},
      {"//server/share/x/", "../y", "\\\\server\\share\\y"},
      {"", ".norvane-vpn", ".norvane-vpn"},
      {"", "a/./b", "a\\b"},
      {".norvane-vpn", "device.token", ".norvane-vpn\\device.token"},
      {"a", "../../b", "..\\b"},
      {"a", "..", "."},
      {"a\\b", "", "a\\b"},
      {"", "", ""},
  };
  for (const JoinCase& c : cases) {
    EXPECT_EQ(joinWindowsPath(c.folder, c.name), c.joined) << c.folder << " + " << c.name;
  }
}

TEST(JoinPath, PosixRules) {
  const JoinCase cases[] = {
      {"/home/bob", ".norvane-vpn", "/home/bob/.norvane-vpn"},
      {"/home/bob/", ".norvane-vpn", "/home/bob/.norvane-vpn"},
      {"/home//bob/./x/..", "wg.key", "/home/bob/wg.key"},
      {"/", "/wg.key", "/wg.key"},
      {"/../..", "a", "/a"},
      {"", ".norvane-vpn", ".norvane-vpn"},
      {".norvane-vpn", "device.token", ".norvane-vpn/device.token"},
      {"a", "../../b", "../b"},
      {"a", "..", "."},
      {"C:\\Users", "x", "C:\\Users/x"},
      {"", "", ""},
  };
  for (const JoinCase& c : cases) {
    EXPECT_EQ(joinPosixPath(c.folder, c.name), c.joined) << c.folder << " + " << c.name;
  }
}

TEST(JoinPath, UsesThePlatformRules) {
#ifdef _WIN32
  EXPECT_EQ(joinPath("C:/Users/Bob", ".norvane-vpn"), "C:\\Users\\Bob\\.norvane-vpn");
#else
  EXPECT_EQ(joinPath("/home/bob/", ".norvane-vpn"), "/home/bob/.norvane-vpn");
#endif
}

}  // namespace
}  // namespace norvane
