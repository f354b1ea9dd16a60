#include "wireguard/difference.h"

#include <gtest/gtest.h>

#include "net/ip_address.h"
#include "wireguard/uapi.h"

namespace norvane {
namespace {

WireGuardKey key(uint8_t fill) {
  WireGuardKey k;
  k.fill(fill);
  return k;
}

std::vector<IpNetwork> networks(std::vector<const char*> texts) {
  std::vector<IpNetwork> out;
  for (const char* text : texts) out.push_back(*parseIpNetwork(text));
  return out;
}

std::optional<UdpEndpoint> endpoint(const char* text) {
  if (!text) return std::nullopt;
  return parseUapiEndpoint(text);
}

// A peer as the interface reports it.
WireGuardPeerState has(uint8_t fill, std::vector<const char*> allowedIps,
                       const char* address = nullptr, int64_t keepalive = 0, uint8_t psk = 0) {
  WireGuardPeerState peer;
  peer.publicKey = key(fill);
  peer.allowedIps = networks(allowedIps);
  peer.endpoint = endpoint(address);
  peer.persistentKeepaliveInterval = keepalive;
  if (psk) peer.presharedKey = key(psk);
  return peer;
}

// A peer entry of a whole replacement, as a sync builds it.
WireGuardPeerConfig entry(uint8_t fill, std::vector<const char*> allowedIps,
                          const char* address = nullptr, int64_t keepalive = 0) {
  WireGuardPeerConfig peer;
  peer.publicKey = key(fill);
  peer.allowedIps = networks(allowedIps);
  peer.endpoint = endpoint(address);
  peer.persistentKeepaliveInterval = keepalive;
  return peer;
}

// A peer the difference writes in full.
WireGuardPeerChange write(uint8_t fill, std::vector<const char*> allowedIps,
                          const char* address = nullptr, int64_t keepalive = 0) {
  WireGuardPeerChange peer;
  peer.publicKey = key(fill);
  peer.allowedIps = networks(allowedIps);
  peer.endpoint = endpoint(address);
  peer.persistentKeepaliveInterval = keepalive;
  peer.replaceAllowedIps = true;
  return peer;
}

WireGuardPeerChange clearingPsk(WireGuardPeerChange peer) {
  peer.presharedKey = WireGuardKey{};
  return peer;
}

WireGuardPeerChange removal(uint8_t fill) {
  WireGuardPeerChange peer;
  peer.publicKey = key(fill);
  peer.remove = true;
  return peer;
}

TEST(PlanDifference, OnlyWhatDiffersIsWritten) {
  struct Case {
    const char* what;
    std::vector<WireGuardPeerState> current;
    std::vector<WireGuardPeerConfig> wanted;
    std::vector<WireGuardPeerChange> written;
  };
  const Case cases[] = {
      {"a new interface gets every peer",
       {},
       {entry(1, {"10.1.0.0/16"}, "192.0.2.1:1", 25), entry(2, {})},
       {write(1, {"10.1.0.0/16"}, "192.0.2.1:1", 25), write(2, {})}},
      {"unchanged: nothing but the private key",
       {has(1, {"10.1.0.0/16", "fd00::/64"}, "192.0.2.1:1", 25), has(2, {})},
       {entry(1, {"fd00::/64", "10.1.0.0/16"}, "192.0.2.1:1", 25), entry(2, {})},
       {}},
      {"a changed endpoint",
       {has(1, {"10.1.0.0/16"}, "192.0.2.1:1"), has(2, {"10.2.0.0/16"})},
       {entry(1, {"10.1.0.0/16"}, "192.0.2.9:1"), entry(2, {"10.2.0.0/16"})},
       {write(1, {"10.1.0.0/16"}, "192.0.2.9:1")}},
      {"a changed keepalive",
       {has(1, {"10.1.0.0/16"}, nullptr, 25)},
       {entry(1, {"10.1.0.0/16"}, nullptr, 0)},
       {write(1, {"10.1.0.0/16"}, nullptr, 0)}},
      {"an allowed IP more",
       {has(1, {"10.1.0.0/16"})},
       {entry(1, {"10.1.0.0/16", "10.9.0.0/16"})},
       {write(1, {"10.1.0.0/16", "10.9.0.0/16"})}},
      {"an allowed IP less",
       {has(1, {"10.1.0.0/16", "10.9.0.0/16"})},
       {entry(1, {"10.1.0.0/16"})},
       {write(1, {"10.1.0.0/16"})}},
      {"a peer that left is removed",
       {has(1, {"10.1.0.0/16"}), has(2, {"10.2.0.0/16"})},
       {entry(2, {"10.2.0.0/16"})},
       {removal(1)}},
      {"a peer something else added is removed",
       {has(0xf0, {}), has(1, {})},
       {entry(1, {})},
       {removal(0xf0)}},
      {"an empty message removes every peer",
       {has(1, {}), has(2, {})},
       {},
       {removal(1), removal(2)}},
      {"an allowed IP moving between peers writes both",
       {has(1, {"10.1.0.0/16"}), has(2, {"10.2.0.0/16"}), has(3, {"10.3.0.0/16"})},
       {entry(1, {"10.2.0.0/16"}), entry(2, {"10.1.0.0/16"}), entry(3, {"10.3.0.0/16"})},
       {write(1, {"10.2.0.0/16"}), write(2, {"10.1.0.0/16"})}},
      {"a later entry takes an allowed IP from an earlier one",
       {},
       {entry(1, {"10.1.0.0/16", "10.0.0.0/8"}), entry(2, {"10.0.0.0/8"})},
       {write(1, {"10.1.0.0/16"}), write(2, {"10.0.0.0/8"})}},
      {"a peer left without allowed IPs that way is still as wanted",
       {has(1, {}), has(2, {"10.0.0.0/8"})},
       {entry(1, {"10.0.0.0/8"}), entry(2, {"10.0.0.0/8"})},
       {}},
      {"entries of one key make one peer: the last keepalive and allowed IPs, the given endpoint",
       {},
       {entry(1, {"10.1.0.0/16"}, "192.0.2.1:1", 5), entry(2, {"10.2.0.0/16"}),
        entry(1, {"10.3.0.0/16", "10.2.0.0/16"}, nullptr, 7)},
       {write(1, {"10.3.0.0/16", "10.2.0.0/16"}, "192.0.2.1:1", 7), write(2, {})}},
      {"entries of one key that end as the interface has them write nothing",
       {has(1, {"10.3.0.0/16"}, "192.0.2.1:1", 7)},
       {entry(1, {"10.1.0.0/16"}, "192.0.2.1:1", 5), entry(1, {"10.3.0.0/16"}, nullptr, 7)},
       {}},
      {"the same network twice in one entry is one network",
       {has(1, {"10.1.0.0/16"})},
       {entry(1, {"10.1.0.0/16", "10.1.0.0/16"})},
       {}},
      {"a roamed endpoint is kept when the message gives none",
       {has(1, {"10.1.0.0/16"}, "198.51.100.7:40000", 25)},
       {entry(1, {"10.1.0.0/16"}, nullptr, 25)},
       {}},
      {"and is not sent when the peer is written for another reason",
       {has(1, {"10.1.0.0/16"}, "198.51.100.7:40000", 25)},
       {entry(1, {"10.1.0.0/16"}, nullptr, 0)},
       {write(1, {"10.1.0.0/16"}, nullptr, 0)}},
      {"a preshared key that a new peer would not have is cleared",
       {has(1, {"10.1.0.0/16"}, nullptr, 0, 0x55), has(2, {}, nullptr, 25)},
       {entry(1, {"10.1.0.0/16"}), entry(2, {})},
       {clearingPsk(write(1, {"10.1.0.0/16"})), write(2, {})}},
      {"removals come before the peers written",
       {has(1, {"10.1.0.0/16"}), has(2, {})},
       {entry(3, {"10.1.0.0/16"}), entry(2, {})},
       {removal(1), write(3, {"10.1.0.0/16"})}},
  };
  for (const Case& c : cases) {
    WireGuardInterfaceConfig wanted;
    wanted.privateKey = key(0x11);
    wanted.peers = c.wanted;
    WireGuardSetRequest expected;
    expected.privateKey = key(0x11);
    expected.peers = c.written;
    EXPECT_EQ(uapiSetRequest(planDifference(WireGuardDeviceState{c.current}, wanted)),
              uapiSetRequest(expected))
        << c.what;
    EXPECT_EQ(planDifference(WireGuardDeviceState{c.current}, wanted), expected) << c.what;
  }
}

TEST(PlanDifference, AnExitNodeOnNodesThatShareAnIdGoesToTheLastOfThem) {
  // Two entries carry the chosen node_id, so both get 0.0.0.0/0 appended; applied in order, the
  // later one ends with it.
  std::vector<WireGuardPeerState> current = {has(1, {"10.1.0.0/16"}, "192.0.2.1:1", 25),
                                             has(2, {"10.2.0.0/16"}), has(3, {"10.3.0.0/16"})};
  WireGuardInterfaceConfig chosen;
  chosen.privateKey = key(0x11);
  chosen.peers = {entry(1, {"10.1.0.0/16", "0.0.0.0/0"}, "192.0.2.1:1", 25),
                  entry(2, {"10.2.0.0/16"}), entry(3, {"10.3.0.0/16", "0.0.0.0/0"})};
  WireGuardSetRequest request = planDifference(WireGuardDeviceState{current}, chosen);
  EXPECT_EQ(request.peers,
            (std::vector<WireGuardPeerChange>{write(3, {"10.3.0.0/16", "0.0.0.0/0"})}));

  // Once it is on the interface, the same choice writes nothing, and clearing it writes the
  // one peer back.
  current[2].allowedIps = networks({"0.0.0.0/0", "10.3.0.0/16"});
  EXPECT_TRUE(planDifference(WireGuardDeviceState{current}, chosen).peers.empty());
  WireGuardInterfaceConfig cleared = chosen;
  cleared.peers[0].allowedIps = networks({"10.1.0.0/16"});
  cleared.peers[2].allowedIps = networks({"10.3.0.0/16"});
  EXPECT_EQ(planDifference(WireGuardDeviceState{current}, cleared).peers,
            (std::vector<WireGuardPeerChange>{write(3, {"10.3.0.0/16"})}));
}

TEST(PlanDifference, ARequestThatKeepsOtherPeersStartsFromTheInterface) {
  // Not what a sync sends, but a request without replace_peers and replace_allowed_ips leaves
  // the other peers and adds to the allowed IPs, and the difference says the same.
  std::vector<WireGuardPeerState> current = {has(1, {"10.1.0.0/16"}), has(2, {"10.2.0.0/16"})};
  WireGuardInterfaceConfig adding;
  adding.privateKey = key(0x11);
  adding.replacePeers = false;
  WireGuardPeerConfig more = entry(1, {"10.9.0.0/16"});
  more.replaceAllowedIps = false;
  adding.peers = {more};
  EXPECT_EQ(planDifference(WireGuardDeviceState{current}, adding).peers,
            (std::vector<WireGuardPeerChange>{write(1, {"10.1.0.0/16", "10.9.0.0/16"})}));
}

TEST(PlanDifference, ManyPeersWithLargeAllowedIpListsCompareAsSets) {
  std::vector<const char*> texts = {"10.0.0.0/24",  "10.0.1.0/24",  "10.0.2.0/24",  "10.0.3.0/24",
                                    "10.0.4.0/24",  "10.0.5.0/24",  "10.0.6.0/24",  "10.0.7.0/24",
                                    "10.0.8.0/24",  "10.0.9.0/24",  "10.0.10.0/24", "10.0.11.0/24",
                                    "10.0.12.0/24", "10.0.13.0/24", "10.0.14.0/24", "10.0.15.0/24",
                                    "10.0.16.0/24", "10.0.17.0/24"};
  std::vector<const char*> reversed(texts.rbegin(), texts.rend());
  WireGuardInterfaceConfig wanted;
  wanted.peers = {entry(1, texts)};
  EXPECT_TRUE(planDifference(WireGuardDeviceState{{has(1, reversed)}}, wanted).peers.empty());
  reversed.back() = "10.0.99.0/24";
  EXPECT_EQ(planDifference(WireGuardDeviceState{{has(1, reversed)}}, wanted).peers.size(), 1u);
}

}  // namespace
}  // namespace norvane
