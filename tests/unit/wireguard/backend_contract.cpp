// What every back end must do, run against each of them: a configuration is applied as the
// difference to what the interface has, so that peers already as wanted are not written and
// none is created again.
#include "backend_contract.h"

#include <algorithm>
#include <map>

#include "net/ip_address.h"
#include "wireguard/uapi.h"

namespace norvane {
namespace {

WireGuardPeerConfig peer(uint8_t fill, std::vector<const char*> allowedIps,
                         const char* endpoint = nullptr, int64_t keepalive = 0) {
  WireGuardPeerConfig p;
  p.publicKey = key(fill);
  if (endpoint) p.endpoint = parseUapiEndpoint(endpoint);
  p.persistentKeepaliveInterval = keepalive;
  for (const char* text : allowedIps) p.allowedIps.push_back(*parseIpNetwork(text));
  return p;
}

WireGuardInterfaceConfig wanted(std::vector<WireGuardPeerConfig> peers) {
  WireGuardInterfaceConfig config;
  config.privateKey = key(0x11);
  config.peers = std::move(peers);
  return config;
}

// Each peer by the first byte of its key: "endpoint keepalive allowed-IPs", the allowed IPs in
// sorted order, and " psk" when it has a preshared key.
std::map<int, std::string> peersOf(const FakeWireGuardDevice::Snapshot& snapshot) {
  std::map<int, std::string> peers;
  for (const auto& p : snapshot.peers) {
    std::vector<std::string> ips;
    for (const IpNetwork& network : p.allowedIps) ips.push_back(allowedIpText(network));
    std::sort(ips.begin(), ips.end());
    std::string text =
        (p.endpoint ? endpointText(*p.endpoint) : "-") + " " + std::to_string(p.keepalive) + " ";
    for (size_t i = 0; i < ips.size(); ++i) text += (i ? "," : "") + ips[i];
    if (p.presharedKey != WireGuardKey{}) text += " psk";
    peers[p.publicKey[0]] = text;
  }
  return peers;
}

std::map<int, uint64_t> creations(const FakeWireGuardDevice::Snapshot& snapshot) {
  std::map<int, uint64_t> numbers;
  for (const auto& p : snapshot.peers) numbers[p.publicKey[0]] = p.creation;
  return numbers;
}

TEST_P(BackendContract, AFirstApplicationSetsTheKeyAndEveryPeer) {
  EXPECT_EQ(outcome(target().client().configureDevice(
                target().interfaceName(),
                wanted({peer(0xa1, {"10.8.0.0/24", "0.0.0.0/0"}, "203.0.113.7:51820", 25),
                        peer(0xa2, {"fd00:8::/64", "10.9.0.2/32"}, "[2001:db8::2]:443"),
                        peer(0xa3, {})}))),
            "<success>");
  FakeWireGuardDevice::Snapshot snapshot = target().snapshot();
  EXPECT_EQ(snapshot.privateKey, key(0x11));
  EXPECT_EQ(peersOf(snapshot), (std::map<int, std::string>{
                                   {0xa1, "203.0.113.7:51820 25 0.0.0.0/0,10.8.0.0/24"},
                                   {0xa2, "[2001:db8::2]:443 0 10.9.0.2/32,fd00:8::/64"},
                                   {0xa3, "- 0 "},
                               }));
}

TEST_P(BackendContract, ApplyingTheSameConfigurationAgainWritesNoPeer) {
  WireGuardInterfaceConfig config =
      wanted({peer(0xa1, {"10.1.0.0/16", "fd00:1::/64"}, "192.0.2.1:51820", 25),
              peer(0xa2, {"10.2.0.0/16"}), peer(0xa3, {})});
  ASSERT_EQ(outcome(target().client().configureDevice(target().interfaceName(), config)),
            "<success>");
  FakeWireGuardDevice::Snapshot before = target().snapshot();
  // The allowed IPs count as a set: their order does not make a peer differ.
  std::reverse(config.peers[0].allowedIps.begin(), config.peers[0].allowedIps.end());

  WireGuardClient client = target().client();
  EXPECT_EQ(outcome(client.configureDevice(target().interfaceName(), config)), "<success>");
  EXPECT_EQ(outcome(client.configureDevice(target().interfaceName(), config)), "<success>");
  EXPECT_EQ(target().snapshot(), before);
}

TEST_P(BackendContract, AChangedPeerIsUpdatedInPlace) {
  ASSERT_EQ(outcome(target().client().configureDevice(
                target().interfaceName(),
                wanted({peer(0xa1, {"10.1.0.0/16"}, "192.0.2.1:1", 25),
                        peer(0xa2, {"10.2.0.0/16"}, nullptr, 25), peer(0xa3, {"10.3.0.0/16"}),
                        peer(0xa4, {"10.4.0.0/16"})}))),
            "<success>");
  FakeWireGuardDevice::Snapshot before = target().snapshot();

  EXPECT_EQ(outcome(target().client().configureDevice(
                target().interfaceName(), wanted({peer(0xa1, {"10.1.0.0/16"}, "192.0.2.9:9", 25),
                                                  peer(0xa2, {"10.2.0.0/16"}, nullptr, 0),
                                                  peer(0xa3, {"10.3.0.0/24", "10.33.0.0/16"}),
                                                  peer(0xa4, {"10.4.0.0/16"})}))),
            "<success>");
  FakeWireGuardDevice::Snapshot after = target().snapshot();
  EXPECT_EQ(peersOf(after), (std::map<int, std::string>{
                                {0xa1, "192.0.2.9:9 25 10.1.0.0/16"},
                                {0xa2, "- 0 10.2.0.0/16"},
                                {0xa3, "- 0 10.3.0.0/24,10.33.0.0/16"},
                                {0xa4, "- 0 10.4.0.0/16"},
                            }));
  EXPECT_EQ(creations(after), creations(before));
  EXPECT_EQ(after.peerEntries, before.peerEntries + 3) << "the unchanged peer is not written";
}

TEST_P(BackendContract, PeersThatLeftAndPeersAddedByOthersAreRemoved) {
  ASSERT_EQ(outcome(target().client().configureDevice(
                target().interfaceName(),
                wanted({peer(0xa1, {"10.1.0.0/16"}), peer(0xa2, {"10.2.0.0/16"})}))),
            "<success>");
  target().change("set=1\npublic_key=" + uapiKeyText(key(0xf0)) + "\nallowed_ip=10.240.0.0/16\n\n");
  FakeWireGuardDevice::Snapshot before = target().snapshot();
  ASSERT_EQ(before.peers.size(), 3u);

  EXPECT_EQ(outcome(target().client().configureDevice(target().interfaceName(),
                                                      wanted({peer(0xa2, {"10.2.0.0/16"})}))),
            "<success>");
  FakeWireGuardDevice::Snapshot after = target().snapshot();
  EXPECT_EQ(peersOf(after), (std::map<int, std::string>{{0xa2, "- 0 10.2.0.0/16"}}));
  EXPECT_EQ(creations(after)[0xa2], creations(before)[0xa2]);

  EXPECT_EQ(outcome(target().client().configureDevice(target().interfaceName(), wanted({}))),
            "<success>");
  EXPECT_TRUE(target().snapshot().peers.empty());
}

TEST_P(BackendContract, AnEndpointLeftOutIsKeptAndAPresharedKeyIsCleared) {
  WireGuardInterfaceConfig config =
      wanted({peer(0xa1, {"10.1.0.0/16"}), peer(0xa2, {"10.2.0.0/16"}, "192.0.2.2:2")});
  ASSERT_EQ(outcome(target().client().configureDevice(target().interfaceName(), config)),
            "<success>");
  // The first peer wrote from an address of its own; someone gave the second a preshared key.
  target().change("set=1\npublic_key=" + uapiKeyText(key(0xa1)) +
                  "\nendpoint=198.51.100.7:40000\npublic_key=" + uapiKeyText(key(0xa2)) +
                  "\npreshared_key=" + uapiKeyText(key(0x55)) + "\n\n");
  FakeWireGuardDevice::Snapshot before = target().snapshot();

  EXPECT_EQ(outcome(target().client().configureDevice(target().interfaceName(), config)),
            "<success>");
  FakeWireGuardDevice::Snapshot after = target().snapshot();
  EXPECT_EQ(peersOf(after), (std::map<int, std::string>{
                                {0xa1, "198.51.100.7:40000 0 10.1.0.0/16"},
                                {0xa2, "192.0.2.2:2 0 10.2.0.0/16"},
                            }));
  EXPECT_EQ(creations(after), creations(before));
  EXPECT_EQ(after.peerEntries, before.peerEntries + 1);
}

TEST_P(BackendContract, AllowedIpsMoveBetweenPeersAndBelongToTheLaterEntry) {
  ASSERT_EQ(outcome(target().client().configureDevice(
                target().interfaceName(),
                wanted({peer(0xa1, {"10.1.0.0/16"}), peer(0xa2, {"10.2.0.0/16"})}))),
            "<success>");
  FakeWireGuardDevice::Snapshot before = target().snapshot();

  EXPECT_EQ(outcome(target().client().configureDevice(
                target().interfaceName(),
                wanted({peer(0xa1, {"10.2.0.0/16"}), peer(0xa2, {"10.1.0.0/16"})}))),
            "<success>");
  EXPECT_EQ(peersOf(target().snapshot()), (std::map<int, std::string>{
                                              {0xa1, "- 0 10.2.0.0/16"},
                                              {0xa2, "- 0 10.1.0.0/16"},
                                          }));

  EXPECT_EQ(outcome(target().client().configureDevice(
                target().interfaceName(),
                wanted({peer(0xa1, {"10.1.0.0/16", "10.9.0.0/16"}), peer(0xa2, {"10.1.0.0/16"})}))),
            "<success>");
  FakeWireGuardDevice::Snapshot after = target().snapshot();
  EXPECT_EQ(peersOf(after), (std::map<int, std::string>{
                                {0xa1, "- 0 10.9.0.0/16"},
                                {0xa2, "- 0 10.1.0.0/16"},
                            }));
  EXPECT_EQ(creations(after), creations(before));
}

TEST_P(BackendContract, ChoosingAndClearingAnExitNodeCreatesNoPeerAgain) {
  // Two entries carry the chosen node's id: each gets the default route, the later keeps it.
  auto sync = [](bool exit) {
    std::vector<const char*> first = {"10.1.0.0/16"}, third = {"10.3.0.0/16"};
    if (exit) {
      first.push_back("0.0.0.0/0");
      third.push_back("0.0.0.0/0");
    }
    return wanted({peer(0xa1, first, "192.0.2.1:1", 25), peer(0xa2, {"10.2.0.0/16"}),
                   peer(0xa3, third, "192.0.2.3:3")});
  };
  ASSERT_EQ(outcome(target().client().configureDevice(target().interfaceName(), sync(false))),
            "<success>");
  FakeWireGuardDevice::Snapshot before = target().snapshot();

  EXPECT_EQ(outcome(target().client().configureDevice(target().interfaceName(), sync(true))),
            "<success>");
  FakeWireGuardDevice::Snapshot chosen = target().snapshot();
  EXPECT_EQ(peersOf(chosen), (std::map<int, std::string>{
                                 {0xa1, "192.0.2.1:1 25 10.1.0.0/16"},
                                 {0xa2, "- 0 10.2.0.0/16"},
                                 {0xa3, "192.0.2.3:3 0 0.0.0.0/0,10.3.0.0/16"},
                             }));
  EXPECT_EQ(chosen.peerEntries, before.peerEntries + 1);

  EXPECT_EQ(outcome(target().client().configureDevice(target().interfaceName(), sync(false))),
            "<success>");
  FakeWireGuardDevice::Snapshot cleared = target().snapshot();
  EXPECT_EQ(peersOf(cleared), peersOf(before));
  EXPECT_EQ(creations(cleared), creations(before));
  EXPECT_EQ(cleared.peerEntries, chosen.peerEntries + 1);
}

TEST_P(BackendContract, EntriesOfOneKeyMakeOnePeer) {
  EXPECT_EQ(outcome(target().client().configureDevice(
                target().interfaceName(), wanted({peer(0xa1, {"10.1.0.0/16"}, "192.0.2.1:1", 5),
                                                  peer(0xa1, {"10.2.0.0/16"}, nullptr, 7)}))),
            "<success>");
  EXPECT_EQ(peersOf(target().snapshot()),
            (std::map<int, std::string>{{0xa1, "192.0.2.1:1 7 10.2.0.0/16"}}));
}

TEST_P(BackendContract, AnInterfaceOfAnotherNameIsNotFound) {
  std::string other = target().interfaceName() + "x";
  EXPECT_EQ(outcome(target().client().configureDevice(other, wanted({}))),
            "WireGuard interface " + other + " not found");
  EXPECT_EQ(target().snapshot().privateKey, std::nullopt);
}

TEST_P(BackendContract, AConfigurationTheInterfaceRefusesIsAFailure) {
  EXPECT_EQ(outcome(target().client().configureDevice(target().interfaceName(),
                                                      wanted({peer(0xa1, {}, nullptr, 70000)}))),
            target().keepaliveRefusal());
}

}  // namespace
}  // namespace norvane
