#include "wireguard/uapi.h"

#include <gtest/gtest.h>

#include "net/ip_address.h"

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
  WireGuardSetRequest config;
  config.privateKey = keyOf(1);
  config.replacePeers = true;
  EXPECT_EQ(uapiSetRequest(config),
            std::string("set=1\nprivate_key=") + kKey01 + "\nreplace_peers=true\n\n");
}

TEST(UapiSetRequest, PeersInOrderWithEndpointsKeepaliveAndAllowedIps) {
  WireGuardSetRequest config;
  config.privateKey = keyOf(1);
  config.replacePeers = true;

  WireGuardPeerChange first;
  first.replaceAllowedIps = true;
  first.publicKey = keyOf(0xa0);
  first.endpoint = UdpEndpoint{v4(203, 0, 113, 7), 51820};
  first.persistentKeepaliveInterval = 25;
  first.allowedIps = {{v4(10, 8, 0, 0), 24}, {v4(0, 0, 0, 0), 0}};

  // No endpoint, keepalive 0 still written, IPv6 endpoint-less peer with IPv6 networks.
  WireGuardPeerChange second;
  second.replaceAllowedIps = true;
  second.publicKey = keyOf(0xf0);
  second.allowedIps = {{v6({0xfd00, 0, 0, 0, 0, 0, 0, 0}), 8}, {v4(192, 168, 1, 1), 32}};

  WireGuardPeerChange third;
  third.replaceAllowedIps = true;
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

TEST(UapiSetRequest, RemovalsAndPresharedKeysOfADifference) {
  WireGuardSetRequest request;
  request.privateKey = keyOf(1);
  WireGuardPeerChange gone;
  gone.publicKey = keyOf(0xa0);
  gone.remove = true;
  gone.persistentKeepaliveInterval = 25;  // a removal gives nothing else
  gone.allowedIps = {{v4(10, 0, 0, 0), 8}};
  WireGuardPeerChange changed;
  changed.publicKey = keyOf(0xf0);
  changed.replaceAllowedIps = true;
  changed.presharedKey = WireGuardKey{};
  changed.allowedIps = {{v4(10, 1, 0, 0), 16}};
  request.peers = {gone, changed};
  EXPECT_EQ(uapiSetRequest(request),
            std::string("set=1\nprivate_key=") + kKey01 + "\npublic_key=" + kKeyA0 +
                "\nremove=true\npublic_key=" + kKeyF0 + "\npreshared_key=" + std::string(64, '0') +
                "\npersistent_keepalive_interval=0\n"
                "replace_allowed_ips=true\n"
                "allowed_ip=10.1.0.0/16\n\n");
}

TEST(UapiValueForms, KeysAndEndpointsReadBackAsWritten) {
  EXPECT_EQ(uapiKeyText(keyOf(1)), kKey01);
  EXPECT_EQ(parseUapiKey(kKey01), keyOf(1));
  EXPECT_EQ(parseUapiKey("A0A1A2A3A4A5A6A7A8A9AAABACADAEAFB0B1B2B3B4B5B6B7B8B9BABBBCBDBEBF"),
            keyOf(0xa0));
  for (const char* bad :
       {"", "0102", "0g02030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20",
        "0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f2000"}) {
    EXPECT_EQ(parseUapiKey(bad), std::nullopt) << bad;
  }

  struct Case {
    const char* text;
    std::optional<UdpEndpoint> endpoint;
  };
  const Case cases[] = {
      {"203.0.113.7:51820", UdpEndpoint{v4(203, 0, 113, 7), 51820}},
      {"[2001:db8::1]:443", UdpEndpoint{v6({0x2001, 0xdb8, 0, 0, 0, 0, 0, 1}), 443}},
      {"[::ffff:192.0.2.1]:1", UdpEndpoint{v6({0, 0, 0, 0, 0, 0xffff, 0xc000, 0x0201}), 1}},
      {"2001:db8::1:443", std::nullopt},   // IPv6 without brackets
      {"[192.0.2.1]:1", std::nullopt},     // brackets hold IPv6 only
      {"[fe80::1%eth0]:1", std::nullopt},  // a zone
      {"192.0.2.1:65536", std::nullopt},
      {"192.0.2.1:", std::nullopt},
      {"192.0.2.1", std::nullopt},
      {"host.example:1", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parseUapiEndpoint(c.text), c.endpoint) << c.text;
    if (c.endpoint) {
      EXPECT_EQ(endpointText(*c.endpoint), c.text);
    }
  }
}

// A reply as wireguard-go writes it: interface lines, then each peer's lines.
constexpr const char* kGetReply =
    "private_key=0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20\n"
    "listen_port=51820\n"
    "public_key=a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3b4b5b6b7b8b9babbbcbdbebf\n"
    "preshared_key=0000000000000000000000000000000000000000000000000000000000000000\n"
    "protocol_version=1\n"
    "endpoint=203.0.113.7:51820\n"
    "last_handshake_time_sec=1700000000\n"
    "last_handshake_time_nsec=5\n"
    "tx_bytes=92\n"
    "rx_bytes=0\n"
    "persistent_keepalive_interval=25\n"
    "allowed_ip=10.8.0.0/24\n"
    "allowed_ip=fd00:8::/64\n"
    "public_key=f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff000102030405060708090a0b0c0d0e0f\n"
    "preshared_key=0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20\n"
    "protocol_version=1\n"
    "last_handshake_time_sec=0\n"
    "persistent_keepalive_interval=0\n"
    "errno=0\n"
    "\n";

TEST(ParseUapiGetReply, ReadsEachPeersSettings) {
  Result<WireGuardDeviceState> state = parseUapiGetReply(kGetReply);
  ASSERT_TRUE(state) << state.error().message();
  WireGuardPeerState first;
  first.publicKey = keyOf(0xa0);
  first.endpoint = UdpEndpoint{v4(203, 0, 113, 7), 51820};
  first.persistentKeepaliveInterval = 25;
  first.allowedIps = {{v4(10, 8, 0, 0), 24}, {v6({0xfd00, 8, 0, 0, 0, 0, 0, 0}), 64}};
  WireGuardPeerState second;
  second.publicKey = keyOf(0xf0);
  second.presharedKey = keyOf(1);
  EXPECT_EQ(state->peers, (std::vector<WireGuardPeerState>{first, second}));

  Result<WireGuardDeviceState> empty = parseUapiGetReply("listen_port=1\nerrno=0\n\n");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->peers.empty());
}

TEST(ParseUapiGetReply, AFaultyReplyFailsWithoutQuotingIt) {
  const std::string peer = "public_key=" + std::string(kKeyA0) + "\n";
  struct Case {
    std::string reply;
    std::string error;
  };
  const Case cases[] = {
      {"errno=2\n\n", "the WireGuard interface refused to report its configuration: errno=2"},
      {"", "malformed reply from the WireGuard interface"},
      {peer + "errno=0\n", "malformed reply from the WireGuard interface"},  // cut short
      {peer + "\n", "malformed reply from the WireGuard interface"},         // no errno
      {peer + "errno=x\n\n", "malformed reply from the WireGuard interface: bad errno"},
      {"public_key=zz\nerrno=0\n\n",
       "malformed reply from the WireGuard interface: bad public_key"},
      {peer + "preshared_key=" + std::string(63, '1') + "\nerrno=0\n\n",
       "malformed reply from the WireGuard interface: bad preshared_key"},
      {peer + "persistent_keepalive_interval=65536\nerrno=0\n\n",
       "malformed reply from the WireGuard interface: bad persistent_keepalive_interval"},
      {peer + "allowed_ip=10.0.0.0\nerrno=0\n\n",
       "malformed reply from the WireGuard interface: bad allowed_ip"},
      {peer + "no equals sign\nerrno=0\n\n",
       "malformed reply from the WireGuard interface: bad line"},
  };
  for (const Case& c : cases) {
    Result<WireGuardDeviceState> state = parseUapiGetReply(c.reply);
    ASSERT_FALSE(state) << c.reply;
    EXPECT_EQ(state.error().message(), c.error) << c.reply;
  }
}

TEST(ParseUapiGetReply, AnEndpointItCannotReadCountsAsNone) {
  Result<WireGuardDeviceState> state = parseUapiGetReply(
      "public_key=" + std::string(kKeyA0) + "\nendpoint=[fe80::1%wg0]:51820\nerrno=0\n\n");
  ASSERT_TRUE(state);
  ASSERT_EQ(state->peers.size(), 1u);
  EXPECT_EQ(state->peers[0].endpoint, std::nullopt);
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
      {"errno=0\n\nerrno=22\n\n", "malformed reply from the WireGuard interface"},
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
  EXPECT_TRUE(uapiReplyComplete("public_key=ab\nerrno=0\n\n"));
  EXPECT_FALSE(uapiReplyComplete("public_key=ab\n"));
}

}  // namespace
}  // namespace norvane
