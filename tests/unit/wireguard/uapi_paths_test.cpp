#include "wireguard/uapi_paths.h"

#include <gtest/gtest.h>

namespace norvane {
namespace {

TEST(UapiSocketPath, ANameThatCouldLeaveTheFolderNamesNoSocket) {
  EXPECT_EQ(uapiSocketPath("/var/run/wireguard", "wg0"), "/var/run/wireguard/wg0.sock");
  for (const char* name : {"", ".", "..", "../wg0", "a/b"}) {
    EXPECT_EQ(uapiSocketPath("/var/run/wireguard", name), std::nullopt) << name;
  }
}

TEST(InterfaceNameOfPipe, LastElementLessExtensionUnderTheWireGuardFolder) {
  struct Case {
    const char* pipe;
    std::optional<std::string> name;
  };
  const Case cases[] = {
      {"ProtectedPrefix\\Administrators\\WireGuard\\wg0", "wg0"},
      {"ProtectedPrefix\\Administrators\\WireGuard\\wg0.conf", "wg0"},
      {"ProtectedPrefix\\Administrators\\WireGuard\\office.v2.conf", "office.v2"},
      {"ProtectedPrefix\\Administrators\\WireGuard\\tunnels\\wg1", "wg1"},
      {"ProtectedPrefix\\Administrators\\Other\\wg0", std::nullopt},
      {"WireGuard\\wg0", std::nullopt},
      {"wg0", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(interfaceNameOfPipe(c.pipe), c.name) << c.pipe;
}

}  // namespace
}  // namespace norvane
