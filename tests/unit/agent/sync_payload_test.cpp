#include "agent/sync_payload.h"

#include <gtest/gtest.h>

#include <functional>

#include "json/writer.h"

namespace norvane {
namespace {

using Strings = std::vector<std::string>;

TEST(DecodeSyncPayload, ReadsEveryFieldOfAFullMessage) {
  const std::string message = R"({
    "node_id": 12, "node_name": "laptop", "virtual_ip": "10.8.0.2",
    "subnet_cidr": "10.8.0.0/24",
    "dns_servers": ["10.8.0.1"], "dns_search_domains": ["corp.example", "internal"],
    "peers": [
      {"node_id": 3, "name": "gw", "public_key": "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=",
       "endpoint": "203.0.113.5:51820", "allowed_ips": ["10.8.0.3/32", "0.0.0.0/0"],
       "persistent_keepalive": 25, "is_gateway": true},
      {"node_id": 4, "name": "db", "public_key": "k", "endpoint": "", "allowed_ips": [],
       "persistent_keepalive": 0, "is_gateway": false}
    ],
    "exit_nodes": [{"node_id": 3, "name": "Frankfurt", "public_key": "p",
                    "virtual_ip": "10.8.0.3"}]
  })";
  std::optional<SyncPayload> p = decodeSyncPayload(message);
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->NodeID, 12);
  EXPECT_EQ(p->NodeName, "laptop");
  EXPECT_EQ(p->VirtualIP, "10.8.0.2");
  EXPECT_EQ(p->SubnetCIDR, "10.8.0.0/24");
  EXPECT_EQ(p->DNSServers, Strings{"10.8.0.1"});
  EXPECT_EQ(p->DNSSearchDomains, (Strings{"corp.example", "internal"}));
  ASSERT_EQ(p->Peers->size(), 2u);
  const SyncPeer& gw = (*p->Peers)[0];
  EXPECT_EQ(gw.NodeID, 3);
  EXPECT_EQ(gw.Name, "gw");
  EXPECT_EQ(gw.PublicKey, "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=");
  EXPECT_EQ(gw.Endpoint, "203.0.113.5:51820");
  EXPECT_EQ(gw.AllowedIPs, (Strings{"10.8.0.3/32", "0.0.0.0/0"}));
  EXPECT_EQ(gw.PersistentKeepalive, 25);
  EXPECT_TRUE(gw.IsGateway);
  EXPECT_EQ((*p->Peers)[1].AllowedIPs, Strings{});
  EXPECT_FALSE((*p->Peers)[1].IsGateway);
  ASSERT_EQ(p->ExitNodes->size(), 1u);
  const ExitNode& exit = (*p->ExitNodes)[0];
  EXPECT_EQ(exit.NodeID, 3);
  EXPECT_EQ(exit.Name, "Frankfurt");
  EXPECT_EQ(exit.PublicKey, "p");
  EXPECT_EQ(exit.VirtualIP, "10.8.0.3");
}

TEST(DecodeSyncPayload, AppliesTheDecodingRules) {
  struct Case {
    std::string name;
    std::string message;
    // Checks the decoded message; none when the message must be dropped.
    std::function<void(const SyncPayload&)> check;
  };
  const auto invalid = nullptr;
  const Case cases[] = {
      {"empty object", "{}",
       [](const SyncPayload& p) {
         EXPECT_EQ(p.NodeID, 0);
         EXPECT_EQ(p.VirtualIP, "");
         EXPECT_FALSE(p.DNSServers || p.DNSSearchDomains || p.Peers || p.ExitNodes);
       }},
      {"null", " null ",
       [](const SyncPayload& p) { EXPECT_FALSE(p.Peers || p.ExitNodes || p.DNSServers); }},
      {"array at the top", "[]", invalid},
      {"string at the top", "\"x\"", invalid},
      {"node_id as a string", R"({"node_id":"5","virtual_ip":"10.0.0.1"})", invalid},
      {"trailing garbage", R"({"virtual_ip":"10.0.0.1"} x)", invalid},
      {"two values", R"({"virtual_ip":"10.0.0.1"}{})", invalid},
      {"truncated", R"({"virtual_ip":"10.0.0.1")", invalid},
      {"white space after the value", "{\"virtual_ip\":\"10.0.0.1\"}\r\n\t ",
       [](const SyncPayload& p) { EXPECT_EQ(p.VirtualIP, "10.0.0.1"); }},
      {"keepalive of a peer as a string", R"({"peers":[{"persistent_keepalive":"25"}]})", invalid},
      {"node_id of an exit node as 1.5", R"({"exit_nodes":[{"node_id":1.5}]})", invalid},
      {"is_gateway as a number", R"({"peers":[{},{"is_gateway":1}]})", invalid},
      {"allowed IP as a number", R"({"peers":[{"allowed_ips":["10.0.0.0/8",10]}]})", invalid},
      {"peers as an object", R"({"peers":{"node_id":1}})", invalid},
      {"dns_servers as a string", R"({"dns_servers":"10.0.0.1"})", invalid},
      {"node_id 2^63", R"({"node_id":9223372036854775808})", invalid},
      {"node_id -2^63", R"({"node_id":-9223372036854775808})",
       [](const SyncPayload& p) { EXPECT_EQ(p.NodeID, INT64_MIN); }},
      {"node_id 2^63-1", R"({"node_id":9223372036854775807})",
       [](const SyncPayload& p) { EXPECT_EQ(p.NodeID, INT64_MAX); }},
      {"node_id 1.0", R"({"node_id":1.0})", invalid},
      {"node_id 1e2", R"({"node_id":1e2})", invalid},
      {"VIRTUAL_IP", R"({"VIRTUAL_IP":"10.0.0.9"})",
       [](const SyncPayload& p) { EXPECT_EQ(p.VirtualIP, "10.0.0.9"); }},
      {"case-insensitive nested keys", R"({"Peers":[{"Public_Key":"k","NODE_ID":7}]})",
       [](const SyncPayload& p) {
         ASSERT_EQ(p.Peers->size(), 1u);
         EXPECT_EQ((*p.Peers)[0].PublicKey, "k");
         EXPECT_EQ((*p.Peers)[0].NodeID, 7);
       }},
      {"duplicate keys, the later wins",
       R"({"virtual_ip":"10.0.0.1","Virtual_IP":"10.0.0.2","peers":[{},{}],"peers":[{}]})",
       [](const SyncPayload& p) {
         EXPECT_EQ(p.VirtualIP, "10.0.0.2");
         EXPECT_EQ(p.Peers->size(), 1u);
       }},
      {"unknown keys ignored",
       R"({"version":3,"extra":{"peers":"not ours"},"peers":[{"mtu":"x","name":"a"}]})",
       [](const SyncPayload& p) { EXPECT_EQ((*p.Peers)[0].Name, "a"); }},
      {"null lists are absent, [] lists are empty",
       R"({"dns_servers":null,"dns_search_domains":[],"peers":null,"exit_nodes":[]})",
       [](const SyncPayload& p) {
         EXPECT_FALSE(p.DNSServers.has_value());
         EXPECT_EQ(p.DNSSearchDomains, Strings{});
         EXPECT_FALSE(p.Peers.has_value());
         ASSERT_TRUE(p.ExitNodes.has_value());
         EXPECT_TRUE(p.ExitNodes->empty());
       }},
      {"null field values", R"({"node_id":null,"virtual_ip":null,"peers":[{"allowed_ips":null}]})",
       [](const SyncPayload& p) {
         EXPECT_EQ(p.NodeID, 0);
         EXPECT_EQ(p.VirtualIP, "");
         EXPECT_FALSE((*p.Peers)[0].AllowedIPs.has_value());
       }},
      {"invalid UTF-8 becomes U+FFFD",
       "{\"node_name\":\"a\xFF\xFE"
       "b\"}",
       [](const SyncPayload& p) {
         EXPECT_EQ(p.NodeName,
                   "a\xEF\xBF\xBD\xEF\xBF\xBD"
                   "b");
       }},
      {"escapes resolved", R"({"node_name":"caf\u00e9 \"x\""})",
       [](const SyncPayload& p) { EXPECT_EQ(p.NodeName, "caf\xC3\xA9 \"x\""); }},
      {"deep nesting under an unknown key", "{\"x\":" + std::string(100000, '[') + "}", invalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<SyncPayload> p = decodeSyncPayload(c.message);
    ASSERT_EQ(p.has_value(), c.check != nullptr);
    if (p) c.check(*p);
  }
}

TEST(WriteExitNodes, KeepsTheRecordOrderAndWritesAnAbsentListAsNull) {
  auto written = [](const std::optional<std::vector<ExitNode>>& nodes) {
    json::Writer w;
    writeExitNodes(w, nodes);
    return w.take();
  };
  EXPECT_EQ(written(std::nullopt), "null");
  EXPECT_EQ(written(std::vector<ExitNode>{}), "[]");
  EXPECT_EQ(written(std::vector<ExitNode>{{3, "Frankfurt <1>", "pk", "10.8.0.3"}, {}}),
            R"([{"node_id":3,"name":"Frankfurt \u003c1\u003e","public_key":"pk",)"
            R"("virtual_ip":"10.8.0.3"},{"node_id":0,"name":"","public_key":"","virtual_ip":""}])");
}

}  // namespace
}  // namespace norvane
