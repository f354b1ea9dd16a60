// The system resolver behind peer endpoints, on names that never leave the machine.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/resolve/resolve.h"

namespace norvane {
namespace {

IpAddress loopbackV4() {
  IpAddress address;
  address.bytes[0] = 127;
  address.bytes[3] = 1;
  return address;
}

IpAddress loopbackV6() {
  IpAddress address;
  address.isV6 = true;
  address.bytes[15] = 1;
  return address;
}

TEST(HostLookup, ResolvesAddressTextAndLocalhost) {
  Result<std::vector<IpAddress>> v4 = lookupHostAddresses("127.0.0.1");
  ASSERT_TRUE(v4) << v4.error().message();
  EXPECT_EQ(*v4, std::vector<IpAddress>{loopbackV4()});

  Result<std::vector<IpAddress>> v6 = lookupHostAddresses("::1");
  ASSERT_TRUE(v6) << v6.error().message();
  EXPECT_EQ(*v6, std::vector<IpAddress>{loopbackV6()});

  Result<std::vector<IpAddress>> local = lookupHostAddresses("localhost");
  ASSERT_TRUE(local) << local.error().message();
  EXPECT_TRUE(std::any_of(local->begin(), local->end(), [](const IpAddress& a) {
    return a == loopbackV4() || a == loopbackV6();
  }));
}

}  // namespace
}  // namespace norvane
