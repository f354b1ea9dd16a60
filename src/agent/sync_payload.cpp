#include "agent/sync_payload.h"

#include "json/decode.h"
#include "json/writer.h"

namespace norvane {

// Found by argument-dependent lookup from the list decoding in json/decode.h.
static bool decodeValue(const json::Value& v, ExitNode& out, json::DecodeFailure& failure) {
  static constexpr std::array fields{
      json::field<&ExitNode::NodeID>("node_id"),
      json::field<&ExitNode::Name>("name"),
      json::field<&ExitNode::PublicKey>("public_key"),
      json::field<&ExitNode::VirtualIP>("virtual_ip"),
  };
  return json::decodeRecord(v, out, fields, failure);
}

static bool decodeValue(const json::Value& v, SyncPeer& out, json::DecodeFailure& failure) {
  static constexpr std::array fields{
      json::field<&SyncPeer::NodeID>("node_id"),
      json::field<&SyncPeer::Name>("name"),
      json::field<&SyncPeer::PublicKey>("public_key"),
      json::field<&SyncPeer::Endpoint>("endpoint"),
      json::field<&SyncPeer::AllowedIPs>("allowed_ips"),
      json::field<&SyncPeer::PersistentKeepalive>("persistent_keepalive"),
      json::field<&SyncPeer::IsGateway>("is_gateway"),
  };
  return json::decodeRecord(v, out, fields, failure);
}

static bool decodeValue(const json::Value& v, SyncPayload& out, json::DecodeFailure& failure) {
  static constexpr std::array fields{
      json::field<&SyncPayload::NodeID>("node_id"),
      json::field<&SyncPayload::NodeName>("node_name"),
      json::field<&SyncPayload::VirtualIP>("virtual_ip"),
      json::field<&SyncPayload::SubnetCIDR>("subnet_cidr"),
      json::field<&SyncPayload::DNSServers>("dns_servers"),
      json::field<&SyncPayload::DNSSearchDomains>("dns_search_domains"),
      json::field<&SyncPayload::Peers>("peers"),
      json::field<&SyncPayload::ExitNodes>("exit_nodes"),
  };
  return json::decodeRecord(v, out, fields, failure);
}

std::optional<SyncPayload> decodeSyncPayload(std::string_view message) {
  SyncPayload payload;
  if (!json::decode(message, json::InputMode::WholeInput, payload)) return std::nullopt;
  return payload;
}

void writeExitNodes(json::Writer& w, const std::optional<std::vector<ExitNode>>& nodes) {
  if (!nodes) {
    w.null();
    return;
  }
  w.beginArray();
  for (const ExitNode& node : *nodes) {
    w.beginObject();
    w.key("node_id");
    w.integer(node.NodeID);
    w.key("name");
    w.string(node.Name);
    w.key("public_key");
    w.string(node.PublicKey);
    w.key("virtual_ip");
    w.string(node.VirtualIP);
    w.endObject();
  }
  w.endArray();
}

}  // namespace norvane
