// The in-memory interface behind the fake back ends follows the protocol, so that the contract
// that runs against it says something about real interfaces.
#include "fake/fake_wireguard_device.h"

#include <gtest/gtest.h>

#include "net/ip_address.h"
#include "wireguard/uapi.h"
#include "wireguard/wireguard_nt_format.h"

namespace norvane {
namespace {

std::string hex(uint8_t fill) {
  WireGuardKey key;
  key.fill(fill);
  return uapiKeyText(key);
}

std::string ipsOf(const FakeWireGuardDevice& device, uint8_t fill) {
  WireGuardKey key;
  key.fill(fill);
  const FakeWireGuardDevice::Peer* peer = device.snapshot().find(key);
  if (!peer) return "<none>";
  std::string text;
  for (const IpNetwork& network : peer->allowedIps) text += allowedIpText(network) + " ";
  return text;
}

TEST(FakeWireGuardDevice, SetRequestsFollowTheProtocol) {
  FakeWireGuardDevice device;
  EXPECT_EQ(
      device.uapi("set=1\npublic_key=" + hex(1) + "\nallowed_ip=10.1.0.0/16\n" +
                  "allowed_ip=10.0.0.7/8\npublic_key=" + hex(2) + "\nallowed_ip=10.0.0.0/8\n\n"),
      "errno=0\n\n");
  // An allowed IP belongs to one peer at a time, host bits cleared.
  EXPECT_EQ(ipsOf(device, 1), "10.1.0.0/16 ");
  EXPECT_EQ(ipsOf(device, 2), "10.0.0.0/8 ");

  // update_only leaves absent peers absent; replace_allowed_ips empties the list first.
  EXPECT_EQ(
      device.uapi("set=1\npublic_key=" + hex(3) + "\nupdate_only=true\nallowed_ip=10.3.0.0/16\n" +
                  "public_key=" + hex(1) + "\nupdate_only=true\nreplace_allowed_ips=true\n" +
                  "allowed_ip=10.9.0.0/16\n\n"),
      "errno=0\n\n");
  EXPECT_EQ(ipsOf(device, 3), "<none>");
  EXPECT_EQ(ipsOf(device, 1), "10.9.0.0/16 ");

  // remove takes the peer and its allowed IPs; replace_peers takes every peer.
  EXPECT_EQ(device.uapi("set=1\npublic_key=" + hex(2) + "\nremove=true\n\n"), "errno=0\n\n");
  EXPECT_EQ(ipsOf(device, 2), "<none>");
  EXPECT_EQ(device.uapi("set=1\nreplace_peers=true\npublic_key=" + hex(4) + "\n\n"), "errno=0\n\n");
  ASSERT_EQ(device.snapshot().peers.size(), 1u);
  EXPECT_EQ(device.snapshot().peers[0].creation, 4u) << "the fourth peer the device created";
  EXPECT_EQ(device.snapshot().peerEntries, 6u);

  // A line the protocol does not know stops the request there.
  EXPECT_EQ(
      device.uapi("set=1\npublic_key=" + hex(5) + "\nkeepalive=5\npublic_key=" + hex(6) + "\n\n"),
      "errno=22\n\n");
  EXPECT_EQ(device.snapshot().peers.size(), 2u);
  EXPECT_EQ(
      device.uapi("set=1\npublic_key=" + hex(5) + "\npersistent_keepalive_interval=70000\n\n"),
      "errno=22\n\n");
}

TEST(FakeWireGuardDevice, GetRepliesAndDescriptionsReadBackAsTheDevice) {
  FakeWireGuardDevice device;
  ASSERT_EQ(device.uapi("set=1\nprivate_key=" + hex(9) + "\npublic_key=" + hex(1) +
                        "\nendpoint=[2001:db8::1]:443\npersistent_keepalive_interval=25\n" +
                        "preshared_key=" + hex(7) + "\nallowed_ip=10.1.0.0/16\n" +
                        "allowed_ip=fd00::/64\npublic_key=" + hex(2) + "\n\n"),
            "errno=0\n\n");
  Result<WireGuardDeviceState> state = parseUapiGetReply(device.uapi("get=1\n\n"));
  ASSERT_TRUE(state);
  ASSERT_EQ(state->peers.size(), 2u);
  EXPECT_EQ(state->peers[0].endpoint, parseUapiEndpoint("[2001:db8::1]:443"));
  EXPECT_EQ(state->peers[0].allowedIps.size(), 2u);
  EXPECT_EQ(state->peers[0].presharedKey[0], 7);
  EXPECT_EQ(wireGuardNtDeviceState(*nt::decode(device.ntConfiguration())), *state);

  EXPECT_EQ(FakeWireGuardDevice::Snapshot::parse(device.snapshot().describe()), device.snapshot());
}

}  // namespace
}  // namespace norvane
