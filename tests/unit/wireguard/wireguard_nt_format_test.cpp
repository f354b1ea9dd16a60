#include "wireguard/wireguard_nt_format.h"

#include <cstring>
#include <functional>

#include <gtest/gtest.h>

#include "net/ip_address.h"
#include "wireguard/uapi.h"

namespace norvane {
namespace {

// Reads and writes a buffer at the byte offsets of WireGuard-NT's documented records,
// independently of the code under test.
struct Bytes {
  std::vector<std::byte> buffer;
  template <typename T>
  T at(size_t offset) const {
    T value;
    EXPECT_LE(offset + sizeof value, buffer.size());
    std::memcpy(&value, buffer.data() + offset, sizeof value);
    return value;
  }
  template <typename T>
  void put(size_t offset, T value) {
    std::memcpy(buffer.data() + offset, &value, sizeof value);
  }
  std::vector<uint8_t> bytes(size_t offset, size_t count) const {
    std::vector<uint8_t> out(count);
    std::memcpy(out.data(), buffer.data() + offset, count);
    return out;
  }
  void putBytes(size_t offset, std::vector<uint8_t> values) {
    std::memcpy(buffer.data() + offset, values.data(), values.size());
  }
};

constexpr size_t kInterfaceSize = 80, kPeerSize = 136, kAllowedIpSize = 24;

WireGuardKey key(uint8_t fill) {
  WireGuardKey k;
  k.fill(fill);
  return k;
}

IpNetwork network(const char* text) { return *parseIpNetwork(text); }

TEST(WireGuardNtSetRequest, RecordsFollowOneAnotherAtTheDocumentedOffsets) {
  WireGuardSetRequest request;
  request.privateKey = key(0x11);
  WireGuardPeerChange v4peer;
  v4peer.replaceAllowedIps = true;
  v4peer.publicKey = key(0x22);
  v4peer.endpoint = parseUapiEndpoint("192.0.2.1:51820");
  v4peer.persistentKeepaliveInterval = 25;
  v4peer.allowedIps = {network("10.8.0.0/24"), network("0.0.0.0/0")};
  WireGuardPeerChange v6peer;
  v6peer.replaceAllowedIps = true;
  v6peer.publicKey = key(0x33);
  v6peer.presharedKey = WireGuardKey{};
  v6peer.endpoint = parseUapiEndpoint("[2001:db8::1]:443");
  v6peer.allowedIps = {network("fd00::/8")};
  WireGuardPeerChange removed;
  removed.publicKey = key(0x44);
  removed.remove = true;
  removed.allowedIps = {network("10.9.0.0/16")};  // a removal carries nothing else
  request.peers = {v4peer, v6peer, removed};

  Result<nt::Interface> built = wireGuardNtSetRequest(request);
  ASSERT_TRUE(built);
  Bytes r{nt::encode(*built)};
  ASSERT_EQ(r.buffer.size(), kInterfaceSize + 3 * kPeerSize + 3 * kAllowedIpSize);

  // Interface: has private key (1 << 1), no replace peers, no listen port.
  EXPECT_EQ(r.at<uint32_t>(0), 0b10u);
  EXPECT_EQ(r.at<uint16_t>(4), 0);
  EXPECT_EQ(r.bytes(6, 32), std::vector<uint8_t>(32, 0x11));
  EXPECT_EQ(r.at<uint32_t>(72), 3u);

  // First peer: public key, keepalive, endpoint, replace allowed IPs (bits 0, 2, 3, 5).
  size_t p = kInterfaceSize;
  EXPECT_EQ(r.at<uint32_t>(p), 0b101101u);
  EXPECT_EQ(r.bytes(p + 8, 32), std::vector<uint8_t>(32, 0x22));
  EXPECT_EQ(r.bytes(p + 40, 32), std::vector<uint8_t>(32, 0));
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

  // Second peer, IPv6, clearing its preshared key (bit 1): sin6_family, port, flow
  // information, then the address.
  p = a + kAllowedIpSize;
  EXPECT_EQ(r.at<uint32_t>(p), 0b101111u);
  EXPECT_EQ(r.bytes(p + 40, 32), std::vector<uint8_t>(32, 0));
  EXPECT_EQ(r.at<uint16_t>(p + 72), 0);
  EXPECT_EQ(r.at<uint16_t>(p + 76), 23);                              // AF_INET6
  EXPECT_EQ(r.bytes(p + 78, 2), (std::vector<uint8_t>{0x01, 0xbb}));  // 443
  EXPECT_EQ(r.bytes(p + 84, 16),
            (std::vector<uint8_t>{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
  EXPECT_EQ(r.at<uint32_t>(p + 128), 1u);
  a = p + kPeerSize;
  EXPECT_EQ(r.at<uint8_t>(a), 0xfd);
  EXPECT_EQ(r.at<uint16_t>(a + 16), 23);
  EXPECT_EQ(r.at<uint8_t>(a + 18), 8);

  // Third peer: public key and remove (bit 6), nothing else.
  p = a + kAllowedIpSize;
  EXPECT_EQ(r.at<uint32_t>(p), 0b1000001u);
  EXPECT_EQ(r.bytes(p + 8, 32), std::vector<uint8_t>(32, 0x44));
  EXPECT_EQ(r.at<uint16_t>(p + 76), 0);
  EXPECT_EQ(r.at<uint32_t>(p + 128), 0u);
  EXPECT_EQ(p + kPeerSize, r.buffer.size());

  // A whole replacement sets replace peers (1 << 3).
  request.replacePeers = true;
  EXPECT_EQ(Bytes{nt::encode(*wireGuardNtSetRequest(request))}.at<uint32_t>(0), 0b1010u);
}

TEST(WireGuardNtSetRequest, AKeepaliveTheDriverCannotHoldIsRefused) {
  for (int64_t keepalive : {int64_t{-1}, int64_t{65536}}) {
    WireGuardSetRequest request;
    request.peers.emplace_back().persistentKeepaliveInterval = keepalive;
    Result<nt::Interface> built = wireGuardNtSetRequest(request);
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().message(),
              "persistent keepalive interval out of range: " + std::to_string(keepalive));
  }
  WireGuardSetRequest request;
  request.peers.emplace_back().persistentKeepaliveInterval = 65535;
  EXPECT_TRUE(wireGuardNtSetRequest(request));
}

// What the driver reports: the interface, a peer with an IPv6 endpoint, a preshared key,
// counters and two allowed IPs, and a peer with no settings but its key.
Bytes reportedConfiguration() {
  Bytes b{std::vector<std::byte>(kInterfaceSize + 2 * kPeerSize + 2 * kAllowedIpSize)};
  b.put<uint32_t>(0, 0b111);  // public key, private key, listen port
  b.put<uint16_t>(4, 51820);
  b.putBytes(6, std::vector<uint8_t>(32, 0x11));
  b.putBytes(38, std::vector<uint8_t>(32, 0x12));
  b.put<uint32_t>(72, 2);
  size_t p = kInterfaceSize;
  b.put<uint32_t>(p, 0b1111);  // public key, preshared key, keepalive, endpoint
  b.putBytes(p + 8, std::vector<uint8_t>(32, 0x22));
  b.putBytes(p + 40, std::vector<uint8_t>(32, 0x55));
  b.put<uint16_t>(p + 72, 25);
  b.put<uint16_t>(p + 76, 23);
  b.putBytes(p + 78, {0x01, 0xbb});
  b.putBytes(p + 84, {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7});
  b.put<uint64_t>(p + 104, 1000);
  b.put<uint64_t>(p + 112, 2000);
  b.put<uint64_t>(p + 120, 133'000'000'000'000'000);
  b.put<uint32_t>(p + 128, 2);
  size_t a = p + kPeerSize;
  b.putBytes(a, {10, 8, 0, 0});
  b.put<uint16_t>(a + 16, 2);
  b.put<uint8_t>(a + 18, 24);
  a += kAllowedIpSize;
  b.putBytes(a, {0xfd, 0, 0, 8});
  b.put<uint16_t>(a + 16, 23);
  b.put<uint8_t>(a + 18, 64);
  p = a + kAllowedIpSize;
  b.put<uint32_t>(p, 0b1);
  b.putBytes(p + 8, std::vector<uint8_t>(32, 0x33));
  b.put<uint16_t>(p + 72, 99);  // without its flag, not a setting
  return b;
}

TEST(WireGuardNtConfiguration, ReadsWhatTheDriverReports) {
  Bytes reported = reportedConfiguration();
  Result<nt::Interface> decoded = nt::decode(reported.buffer);
  ASSERT_TRUE(decoded) << decoded.error().message();
  EXPECT_EQ(decoded->listenPort, 51820);
  EXPECT_EQ(decoded->publicKey, key(0x12));
  ASSERT_EQ(decoded->peers.size(), 2u);
  EXPECT_EQ(decoded->peers[0].txBytes, 1000u);
  EXPECT_EQ(decoded->peers[0].rxBytes, 2000u);
  EXPECT_EQ(decoded->peers[0].lastHandshake, 133'000'000'000'000'000u);
  // Encoding gives back the same bytes.
  EXPECT_EQ(nt::encode(*decoded), reported.buffer);

  WireGuardPeerState first;
  first.publicKey = key(0x22);
  first.presharedKey = key(0x55);
  first.endpoint = parseUapiEndpoint("[2001:db8::7]:443");
  first.persistentKeepaliveInterval = 25;
  first.allowedIps = {network("10.8.0.0/24"), network("fd00:8::/64")};
  WireGuardPeerState second;
  second.publicKey = key(0x33);
  EXPECT_EQ(wireGuardNtDeviceState(*decoded).peers,
            (std::vector<WireGuardPeerState>{first, second}));
}

TEST(WireGuardNtConfiguration, ABufferThatDoesNotHoldItsRecordsIsMalformed) {
  struct Case {
    const char* what;
    std::function<void(Bytes&)> damage;
    const char* error;
  };
  const Case cases[] = {
      {"no interface record", [](Bytes& b) { b.buffer.resize(79); }, "no interface record"},
      {"a peer count beyond the buffer", [](Bytes& b) { b.put<uint32_t>(72, 3); },
       "more peers than the buffer holds"},
      {"a huge peer count", [](Bytes& b) { b.put<uint32_t>(72, 0xffffffff); },
       "more peers than the buffer holds"},
      {"cut inside the last peer", [](Bytes& b) { b.buffer.resize(b.buffer.size() - 8); },
       "the buffer ends inside a peer"},
      {"an allowed-IP count beyond the buffer", [](Bytes& b) { b.put<uint32_t>(80 + 128, 9); },
       "more allowed IPs than the buffer holds"},
      {"an allowed IP of another family", [](Bytes& b) { b.put<uint16_t>(80 + 136 + 16, 0); },
       "allowed IP of address family 0"},
      {"an IPv4 prefix beyond 32", [](Bytes& b) { b.put<uint8_t>(80 + 136 + 18, 33); },
       "allowed IP prefix length 33"},
  };
  for (const Case& c : cases) {
    Bytes b = reportedConfiguration();
    c.damage(b);
    Result<nt::Interface> decoded = nt::decode(b.buffer);
    ASSERT_FALSE(decoded) << c.what;
    EXPECT_EQ(decoded.error().message(),
              std::string("malformed WireGuard-NT configuration: ") + c.error)
        << c.what;
  }
}

}  // namespace
}  // namespace norvane
