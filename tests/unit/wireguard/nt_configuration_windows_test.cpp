#include <cstring>

#include <gtest/gtest.h>

#include "platform/wireguard/wireguard_backends_windows.h"

namespace norvane {
namespace {

// Reads the buffer at the byte offsets of WireGuard-NT's documented records, independently of
// the declarations that wrote it.
struct Reader {
  const std::vector<std::byte>& buffer;
  template <typename T>
  T at(size_t offset) const {
    T value;
    EXPECT_LE(offset + sizeof value, buffer.size());
    std::memcpy(&value, buffer.data() + offset, sizeof value);
    return value;
  }
  std::vector<uint8_t> bytes(size_t offset, size_t count) const {
    std::vector<uint8_t> out(count);
    std::memcpy(out.data(), buffer.data() + offset, count);
    return out;
  }
};

constexpr size_t kInterfaceSize = 80, kPeerSize = 136, kAllowedIpSize = 24;

TEST(WireGuardNtConfiguration, RecordsFollowOneAnotherAtTheDocumentedOffsets) {
  WireGuardInterfaceConfig config;
  config.privateKey.fill(0x11);
  WireGuardPeerConfig v4peer;
  v4peer.publicKey.fill(0x22);
  v4peer.endpoint = UdpEndpoint{IpAddress{false, {192, 0, 2, 1}}, 51820};
  v4peer.persistentKeepaliveInterval = 25;
  v4peer.allowedIps = {{IpAddress{false, {10, 8, 0, 0}}, 24}, {IpAddress{}, 0}};
  WireGuardPeerConfig v6peer;
  v6peer.publicKey.fill(0x33);
  IpAddress v6{true, {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}};
  v6peer.endpoint = UdpEndpoint{v6, 443};
  v6peer.allowedIps = {{IpAddress{true, {0xfd}}, 8}};
  WireGuardPeerConfig bare;
  bare.publicKey.fill(0x44);
  config.peers = {v4peer, v6peer, bare};

  Result<std::vector<std::byte>> built = wireGuardNtConfiguration(config);
  ASSERT_TRUE(built);
  Reader r{*built};
  ASSERT_EQ(built->size(), kInterfaceSize + 3 * kPeerSize + 3 * kAllowedIpSize);

  // Interface: has private key (1 << 1) and replace peers (1 << 3); no listen port.
  EXPECT_EQ(r.at<uint32_t>(0), 0b1010u);
  EXPECT_EQ(r.at<uint16_t>(4), 0);
  EXPECT_EQ(r.bytes(6, 32), std::vector<uint8_t>(32, 0x11));
  EXPECT_EQ(r.at<uint32_t>(72), 3u);

  // First peer: public key, keepalive, endpoint, replace allowed IPs (bits 0, 2, 3, 5).
  size_t p = kInterfaceSize;
  EXPECT_EQ(r.at<uint32_t>(p), 0b101101u);
  EXPECT_EQ(r.bytes(p + 8, 32), std::vector<uint8_t>(32, 0x22));
  EXPECT_EQ(r.bytes(p + 40, 32), std::vector<uint8_t>(32, 0));  // no preshared key
  EXPECT_EQ(r.at<uint16_t>(p + 72), 25);
  EXPECT_EQ(r.at<uint16_t>(p + 76), 2);                               // AF_INET
  EXPECT_EQ(r.bytes(p + 78, 2), (std::vector<uint8_t>{0xca, 0x6c}));  // 51820
  EXPECT_EQ(r.bytes(p + 80, 4), (std::vector<uint8_t>{192, 0, 2, 1}));
  EXPECT_EQ(r.at<uint32_t>(p + 128), 2u);
  size_t a = p + kPeerSize;
  EXPECT_EQ(r.bytes(a, 4), (std::vector<uint8_t>{10, 8, 0, 0}));
  EXPECT_EQ(r.at<uint16_t>(a + 16), 2);
  EXPECT_EQ(r.at<uint8_t>(a + 18), 24);
  a += kAllowedIpSize;
  EXPECT_EQ(r.bytes(a, 4), (std::vector<uint8_t>{0, 0, 0, 0}));
  EXPECT_EQ(r.at<uint8_t>(a + 18), 0);

  // Second peer, IPv6: sin6_family, port, flow info, then the address.
  p = a + kAllowedIpSize;
  EXPECT_EQ(r.at<uint32_t>(p), 0b101101u);
  EXPECT_EQ(r.at<uint16_t>(p + 72), 0);
  EXPECT_EQ(r.at<uint16_t>(p + 76), 23);                              // AF_INET6
  EXPECT_EQ(r.bytes(p + 78, 2), (std::vector<uint8_t>{0x01, 0xbb}));  // 443
  EXPECT_EQ(r.bytes(p + 84, 16), std::vector<uint8_t>(v6.bytes.begin(), v6.bytes.end()));
  EXPECT_EQ(r.at<uint32_t>(p + 128), 1u);
  a = p + kPeerSize;
  EXPECT_EQ(r.at<uint8_t>(a), 0xfd);
  EXPECT_EQ(r.at<uint16_t>(a + 16), 23);
  EXPECT_EQ(r.at<uint8_t>(a + 18), 8);

  // Third peer: no endpoint flag, keepalive 0 still given, no allowed IPs.
  p = a + kAllowedIpSize;
  EXPECT_EQ(r.at<uint32_t>(p), 0b100101u);
  EXPECT_EQ(r.bytes(p + 8, 32), std::vector<uint8_t>(32, 0x44));
  EXPECT_EQ(r.at<uint32_t>(p + 128), 0u);
  EXPECT_EQ(p + kPeerSize, built->size());
}

TEST(WireGuardNtConfiguration, KeepaliveTheDriverCannotHoldIsRefused) {
  for (int64_t keepalive : {int64_t{-1}, int64_t{65536}}) {
    WireGuardInterfaceConfig config;
    config.peers.emplace_back().persistentKeepaliveInterval = keepalive;
    Result<std::vector<std::byte>> built = wireGuardNtConfiguration(config);
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().message(),
              "persistent keepalive interval out of range: " + std::to_string(keepalive));
  }
  WireGuardInterfaceConfig config;
  config.peers.emplace_back().persistentKeepaliveInterval = 65535;
  EXPECT_TRUE(wireGuardNtConfiguration(config));
}

TEST(WireGuardNtBackend, WithoutWireGuardDllThereIsNoSuchInterface) {
  // Neither the test's folder nor System32 holds wireguard.dll here.
  EXPECT_EQ(makeWireGuardNtBackend()->configure("wg0", WireGuardInterfaceConfig{}),
            WireGuardBackend::Outcome::noSuchInterface);
}

}  // namespace
}  // namespace norvane
