#include "wireguard/uapi.h"

#include <gtest/gtest.h>

namespace norvane {
namespace {

WireGuardKey keyOf(uint8_t first) {
  WireGuardKey key{};
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(first + i);
  return key;
}

IpAddress v4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  IpAddress address;
  address.bytes[0] = a;
  address.bytes[1] = b;
  address.bytes[2] = c;
  address.bytes[3] = d;
  return address;
}

IpAddress v6(std::initializer_list<uint16_t> groups) {
  IpAddress address;
  address.isV6 = true;
  size_t i = 0;
  for (uint16_t g : groups) {
    address.bytes[i++] = static_cast<uint8_t>(g >> 8);
    address.bytes[i++] = static_cast<uint8_t>(g & 0xff);
  }
  return address;
}

constexpr const char* kKey01 = "0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20";
constexpr const char* kKeyA0 = "a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3b4b5b6b7b8b9babbbcbdbebf";
constexpr const char* kKeyF0 = "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff000102030405060708090a0b0c0d0e0f";

TEST(UapiSetRequest, InterfaceWithoutPeersReplacesThemAll) {
  WireGuardInterfaceConfig config;
  config.privateKey = keyOf(1);
  EXPECT_EQ(uapiSetRequest(config),
            std::string("set=1\nprivate_key=") + kKey01 + "\nreplace_peers=true\n\n");
}

TEST(UapiSetRequest, PeersInOrderWithEndpointsKeepaliveAndAllowedIps) {
  WireGuardInterfaceConfig config;
  config.privateKey = keyOf(1);

  WireGuardPeerConfig first;
  first.publicKey = keyOf(0xa0);
  first.endpoint = UdpEndpoint{v4(203, 0, 113, 7), 51820};
  first.persistentKeepaliveInterval = 25;
  first.allowedIps = {{v4(10, 8, 0, 0), 24}, {v4(0, 0, 0, 0), 0}};

  // No endpoint, keepalive 0 still written, IPv6 endpoint-less peer with IPv6 networks.
  WireGuardPeerConfig second;
  second.publicKey = keyOf(0xf0);
  second.allowedIps = {{v6({0xfd00, 0, 0, 0, 0, 0, 0, 0}), 8}, {v4(192, 168, 1, 1), 32}};

  WireGuardPeerConfig third;
  third.publicKey = keyOf(1);
  third.endpoint = UdpEndpoint{v6({0x2001, 0xdb8, 0, 0, 0, 0, 0, 1}), 443};
  third.persistentKeepaliveInterval = 65535;

  config.peers = {first, second, third};
  EXPECT_EQ(uapiSetRequest(config), std::string("set=1\n") + "private_key=" + kKey01 + "\n" +
                                        "replace_peers=true\n" + "public_key=" + kKeyA0 + "\n" +
                                        "endpoint=203.0.113.7:51820\n"
                                        "persistent_keepalive_interval=25\n"
                                        "replace_allowed_ips=true\n"
                                        "allowed_ip=10.8.0.0/24\n"
                                        "allowed_ip=0.0.0.0/0\n"
                                        "public_key=" +
                                        kKeyF0 + "\n" +
                                        "persistent_keepalive_interval=0\n"
                                        "replace_allowed_ips=true\n"
                                        "allowed_ip=fd00::/8\n"
                                        "allowed_ip=192.168.1.1/32\n"
                                        "public_key=" +
                                        kKey01 + "\n" +
                                        "endpoint=[2001:db8::1]:443\n"
                                        "persistent_keepalive_interval=65535\n"
                                        "replace_allowed_ips=true\n"
                                        "\n");
}

TEST(ParseUapiSetReply, ZeroIsSuccessAnythingElseNamesTheFault) {
  struct Case {
    const char* reply;
    const char* error;  // nullptr: success
  };
  const Case cases[] = {
      {"errno=0\n\n", nullptr},
      {"errno=22\n\n", "the WireGuard interface rejected the configuration: errno=22"},
      {"errno=-1\n\n", "the WireGuard interface rejected the configuration: errno=-1"},
      {"", "malformed reply from the WireGuard interface"},
      {"errno=0\n", "malformed reply from the WireGuard interface"},
      {"errno=\n\n", "malformed reply from the WireGuard interface"},
      {"errno=1x\n\n", "malformed reply from the WireGuard interface"},
      {"ok\n\n", "malformed reply from the WireGuard interface"},
  };
  for (const Case& c : cases) {
    Result<void> parsed = parseUapiSetReply(c.reply);
    if (c.error == nullptr) {
      EXPECT_TRUE(parsed) << c.reply;
    } else {
      ASSERT_FALSE(parsed) << c.reply;
      EXPECT_EQ(parsed.error().message(), c.error);
    }
  }
}

TEST(UapiReplyComplete, EndsAtTheEmptyLine) {
  EXPECT_FALSE(uapiReplyComplete(""));
  EXPECT_FALSE(uapiReplyComplete("errno=0"));
  EXPECT_FALSE(uapiReplyComplete("errno=0\n"));
  EXPECT_TRUE(uapiReplyComplete("errno=0\n\n"));
  EXPECT_TRUE(uapiReplyComplete("\n"));
}

}  // namespace
}  // namespace norvane
