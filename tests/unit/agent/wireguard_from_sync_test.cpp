#include "agent/wireguard_from_sync.h"

#include <gtest/gtest.h>

#include <boost/url/ipv6_address.hpp>
#include <map>

#include "support/fake_machine.h"

namespace norvane {
namespace {

const char kKeyOnes[] = "AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE=";
const char kKeyTwos[] = "AgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgI=";
const char kKeyThrees[] = "AwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwM=";
const char kKey31Bytes[] = "BAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBA==";
const char kKey33Bytes[] = "BQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUF";

WireGuardKey filledKey(uint8_t byte) {
  WireGuardKey key;
  key.fill(byte);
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

IpAddress v6(const char* text) {
  auto bytes = boost::urls::parse_ipv6_address(text).value().to_bytes();
  IpAddress address;
  address.isV6 = true;
  std::copy(bytes.begin(), bytes.end(), address.bytes.begin());
  return address;
}

const IpNetwork kDefaultRoute{v4(0, 0, 0, 0), 0};

using testing::FakeResolver;

SyncPeer peer(int64_t nodeID, std::string publicKey,
              std::optional<std::vector<std::string>> allowedIPs = std::nullopt,
              std::string endpoint = "", int64_t keepalive = 0) {
  SyncPeer p;
  p.NodeID = nodeID;
  p.PublicKey = std::move(publicKey);
  p.AllowedIPs = std::move(allowedIPs);
  p.Endpoint = std::move(endpoint);
  p.PersistentKeepalive = keepalive;
  return p;
}

TEST(WireGuardFromSync, BuildsPeersFromAMessage) {
  FakeResolver resolver;
  resolver.add("gw.example", {v6("2001:db8::9"), v4(198, 51, 100, 7), v4(198, 51, 100, 8)});

  SyncPayload payload;
  payload.Peers = std::vector<SyncPeer>{
      peer(1, kKeyOnes,
           std::vector<std::string>{"10.8.0.7/24", "10.8.0.7", "fd00::1:2/64", "bogus",
                                    "10.0.0.0/33", "192.168.1.1/32", "2001:db8::ff/121"},
           "203.0.113.5:51820", 25),
      peer(2, "not base64!", std::vector<std::string>{"10.9.0.0/16"}, "203.0.113.6:1"),
      peer(2, kKey31Bytes),
      peer(2, kKeyTwos, std::vector<std::string>{"10.2.0.0/16"}, "[2001:db8::1]:51820", 0),
      peer(2, kKeyThrees, std::nullopt, "gw.example:4500", 65),
      peer(3, kKey33Bytes),
  };
  // The exit-node list plays no part in which peer routes the default.
  payload.ExitNodes = std::vector<ExitNode>{ExitNode{1, "other", kKeyOnes, "10.8.0.1"}};

  WireGuardInterfaceConfig config =
      wireGuardConfigFromSync(keepSync(payload), filledKey(9), 2, resolver);

  WireGuardInterfaceConfig expected;
  expected.privateKey = filledKey(9);
  expected.replacePeers = true;
  expected.peers = {
      {filledKey(1),
       UdpEndpoint{v4(203, 0, 113, 5), 51820},
       25,
       true,
       {{v4(10, 8, 0, 0), 24},
        {v6("fd00::"), 64},
        {v4(192, 168, 1, 1), 32},
        {v6("2001:db8::80"), 121}}},
      {filledKey(2),
       UdpEndpoint{v6("2001:db8::1"), 51820},
       0,
       true,
       {{v4(10, 2, 0, 0), 16}, kDefaultRoute}},
      {filledKey(3), UdpEndpoint{v4(198, 51, 100, 7), 4500}, 65, true, {kDefaultRoute}},
  };
  EXPECT_EQ(config, expected);
  EXPECT_EQ(resolver.lookups(), 1);
}

struct ExitCase {
  const char* name;
  int64_t selectedExitID;
  std::vector<SyncPeer> peers;
  std::vector<bool> defaultRoute;  // per configured peer
};

TEST(WireGuardFromSync, DefaultRouteOnlyForTheChosenNode) {
  const ExitCase cases[] = {
      {"nothing chosen, node_id 0 present",
       0,
       {peer(0, kKeyOnes, std::vector<std::string>{"10.0.0.0/8"}), peer(4, kKeyTwos)},
       {false, false}},
      {"chosen node absent", 7, {peer(1, kKeyOnes), peer(2, kKeyTwos)}, {false, false}},
      {"chosen node only with an unusable key", 2, {peer(1, kKeyOnes), peer(2, "AAAA")}, {false}},
      {"several entries of the chosen node",
       2,
       {peer(2, kKeyOnes), peer(1, kKeyTwos), peer(2, kKeyThrees)},
       {true, false, true}},
      {"negative ids match too", -5, {peer(-5, kKeyOnes)}, {true}},
  };
  FakeResolver resolver;
  for (const ExitCase& c : cases) {
    SyncPayload payload;
    payload.Peers = c.peers;
    WireGuardInterfaceConfig config =
        wireGuardConfigFromSync(keepSync(payload), filledKey(9), c.selectedExitID, resolver);
    ASSERT_EQ(config.peers.size(), c.defaultRoute.size()) << c.name;
    for (size_t i = 0; i < config.peers.size(); ++i) {
      const std::vector<IpNetwork>& ips = config.peers[i].allowedIps;
      bool routesDefault = !ips.empty() && ips.back() == kDefaultRoute;
      EXPECT_EQ(routesDefault, c.defaultRoute[i]) << c.name << ", peer " << i;
      // The default route is IPv4 only and added at most once.
      EXPECT_EQ(std::count_if(ips.begin(), ips.end(),
                              [](const IpNetwork& n) { return n.prefixLength == 0; }),
                c.defaultRoute[i] ? 1 : 0)
          << c.name;
    }
  }
}

TEST(WireGuardFromSync, NoPeersWhenTheListIsEmptyAbsentOrAllUnusable) {
  FakeResolver resolver;
  SyncPayload absent;
  SyncPayload empty;
  empty.Peers = std::vector<SyncPeer>{};
  SyncPayload unusable;
  unusable.Peers = std::vector<SyncPeer>{peer(1, ""), peer(2, kKey31Bytes), peer(3, kKey33Bytes)};
  for (const SyncPayload* payload : {&absent, &empty, &unusable}) {
    WireGuardInterfaceConfig config =
        wireGuardConfigFromSync(keepSync(*payload), filledKey(9), 1, resolver);
    EXPECT_EQ(config.privateKey, filledKey(9));
    EXPECT_TRUE(config.replacePeers);
    EXPECT_TRUE(config.peers.empty());
  }
}

TEST(WireGuardFromSync, HostNamesAreLookedUpAtEveryConversion) {
  FakeResolver resolver;
  resolver.add("gw.example", {v4(198, 51, 100, 7)});
  SyncPayload payload;
  payload.Peers = std::vector<SyncPeer>{peer(1, kKeyOnes, std::nullopt, "gw.example:51820")};

  EXPECT_EQ(wireGuardConfigFromSync(keepSync(payload), {}, 0, resolver).peers[0].endpoint,
            (UdpEndpoint{v4(198, 51, 100, 7), 51820}));
  resolver.add("gw.example", {v4(198, 51, 100, 9)});
  EXPECT_EQ(wireGuardConfigFromSync(keepSync(payload), {}, 0, resolver).peers[0].endpoint,
            (UdpEndpoint{v4(198, 51, 100, 9), 51820}));
  EXPECT_EQ(resolver.lookups(), 2);
}

TEST(WireGuardFromSync, ResolvesEndpoints) {
  FakeResolver resolver;
  resolver.add("dual.example", {v6("2001:db8::5"), v4(192, 0, 2, 1), v4(192, 0, 2, 2)});
  resolver.add("v6only.example", {v6("2001:db8::6"), v6("2001:db8::7")});
  resolver.add("empty.example", {});
  const std::pair<const char*, std::optional<UdpEndpoint>> cases[] = {
      {"203.0.113.5:51820", UdpEndpoint{v4(203, 0, 113, 5), 51820}},
      {"[2001:db8::1]:51820", UdpEndpoint{v6("2001:db8::1"), 51820}},
      {"[203.0.113.5]:1", UdpEndpoint{v4(203, 0, 113, 5), 1}},
      {"dual.example:0", UdpEndpoint{v4(192, 0, 2, 1), 0}},
      {"v6only.example:65535", UdpEndpoint{v6("2001:db8::6"), 65535}},
      {"unknown.example:51820", std::nullopt},
      {"empty.example:51820", std::nullopt},
      {"203.0.113.5", std::nullopt},
      {"2001:db8::1:51820", std::nullopt},
      {"[2001:db8::1]51820", std::nullopt},
      {"[2001:db8::1:51820", std::nullopt},
      {"dual.example:", std::nullopt},
      {"dual.example:65536", std::nullopt},
      {"dual.example:-1", std::nullopt},
      {"dual.example:http", std::nullopt},
      {":51820", std::nullopt},
      {"[]:51820", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(resolveEndpoint(text, resolver), expected) << text;
  }
}

}  // namespace
}  // namespace norvane
