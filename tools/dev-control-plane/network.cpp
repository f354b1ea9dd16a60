#include "network.h"

#include <openssl/evp.h>

#include <boost/json.hpp>
#include <fstream>
#include <set>
#include <sstream>

namespace devcp {
namespace json = boost::json;

namespace {

// Reads the keys of one JSON object strictly: a key of the wrong type or an unknown key is an
// error, so a typo in a hand-written network file is reported instead of silently ignored.
class ObjectReader {
 public:
  ObjectReader(const json::value& value, std::string where, std::string& error)
      : where_(std::move(where)), error_(error) {
    if (!value.is_object()) {
      fail("", "must be an object");
      return;
    }
    object_ = &value.as_object();
  }

  bool ok() const { return error_.empty(); }

  void text(const char* key, std::string& out, bool required = false) {
    if (const json::value* v = find(key, required)) {
      if (!v->is_string()) return fail(key, "must be a string");
      out = std::string(v->as_string());
    }
  }

  void integer(const char* key, int64_t& out, bool required = false) {
    if (const json::value* v = find(key, required)) {
      if (!v->is_int64()) return fail(key, "must be an integer");
      out = v->as_int64();
    }
  }

  void optionalInteger(const char* key, std::optional<int64_t>& out) {
    int64_t value = 0;
    if (object_ && object_->contains(key)) {
      integer(key, value);
      out = value;
    }
  }

  void boolean(const char* key, bool& out) {
    if (const json::value* v = find(key, false)) {
      if (!v->is_bool()) return fail(key, "must be true or false");
      out = v->as_bool();
    }
  }

  void texts(const char* key, std::vector<std::string>& out) {
    if (const json::value* v = find(key, false)) {
      if (!v->is_array()) return fail(key, "must be an array of strings");
      for (const json::value& item : v->as_array()) {
        if (!item.is_string()) return fail(key, "must be an array of strings");
        out.emplace_back(item.as_string());
      }
    }
  }

  const json::array* array(const char* key) {
    const json::value* v = find(key, false);
    if (v && !v->is_array()) fail(key, "must be an array");
    return v && v->is_array() ? &v->as_array() : nullptr;
  }

  const json::object* object(const char* key) {
    const json::value* v = find(key, false);
    if (v && !v->is_object()) fail(key, "must be an object");
    return v && v->is_object() ? &v->as_object() : nullptr;
  }

  // Call after reading every known key.
  void rejectUnknown(std::initializer_list<std::string_view> known) {
    if (!object_ || !ok()) return;
    for (const auto& entry : *object_) {
      if (std::find(known.begin(), known.end(), entry.key()) == known.end()) {
        return fail(std::string(entry.key()).c_str(), "is not a known key");
      }
    }
  }

  void fail(const char* key, const char* problem) {
    if (!error_.empty()) return;
    error_ = where_;
    if (*key) error_ += error_.empty() ? std::string("\"") + key + "\"" : std::string(".") + key;
    error_ += std::string(" ") + problem;
  }

 private:
  const json::value* find(const char* key, bool required) {
    if (!object_ || !ok()) return nullptr;
    const json::value* v = object_->if_contains(key);
    if (!v && required) fail(key, "is required");
    return v;
  }

  const json::object* object_ = nullptr;
  std::string where_;
  std::string& error_;
};

void readNode(const json::value& value, std::string where, Node& node, std::string& error) {
  ObjectReader r(value, std::move(where), error);
  r.integer("node_id", node.node_id, true);
  r.text("name", node.name, true);
  r.text("public_key", node.public_key, true);
  r.text("virtual_ip", node.virtual_ip, true);
  r.text("endpoint", node.endpoint);
  r.texts("allowed_ips", node.allowed_ips);
  r.integer("persistent_keepalive", node.persistent_keepalive);
  r.boolean("is_gateway", node.is_gateway);
  r.boolean("exit_node", node.exit_node);
  r.rejectUnknown({"node_id", "name", "public_key", "virtual_ip", "endpoint", "allowed_ips",
                   "persistent_keepalive", "is_gateway", "exit_node"});
  if (r.ok() && !isWireGuardKey(node.public_key)) r.fail("public_key", "is not a WireGuard key");
  if (r.ok() && !value.as_object().contains("allowed_ips")) {
    node.allowed_ips = {node.virtual_ip + "/32"};
  }
}

void readDevice(const json::value& value, std::string where, SeededDevice& device,
                std::string& error) {
  ObjectReader r(value, std::move(where), error);
  r.text("token", device.token, true);
  r.optionalInteger("node_id", device.node_id);
  r.text("name", device.name);
  r.text("virtual_ip", device.virtual_ip);
  r.rejectUnknown({"token", "node_id", "name", "virtual_ip"});
  if (r.ok() && device.token.empty()) r.fail("token", "must not be empty");
}

json::array textArray(const std::vector<std::string>& items) {
  json::array out;
  for (const auto& item : items) out.emplace_back(item);
  return out;
}

}  // namespace

std::optional<Network> parseNetwork(std::string_view text, std::string& error) {
  error.clear();
  boost::system::error_code ec;
  json::value root = json::parse(text, ec);
  if (ec) {
    error = "not valid JSON: " + ec.message();
    return std::nullopt;
  }
  Network network;
  ObjectReader r(root, "", error);
  r.text("subnet_cidr", network.subnet_cidr);
  r.texts("dns_servers", network.dns_servers);
  r.texts("dns_search_domains", network.dns_search_domains);
  if (const json::array* nodes = r.array("nodes")) {
    std::set<int64_t> ids;
    for (size_t i = 0; i < nodes->size() && r.ok(); ++i) {
      Node& node = network.nodes.emplace_back();
      readNode((*nodes)[i], "nodes[" + std::to_string(i) + "]", node, error);
      if (r.ok() && !ids.insert(node.node_id).second) {
        error = "nodes[" + std::to_string(i) + "].node_id repeats " + std::to_string(node.node_id);
      }
    }
  }
  if (const json::array* devices = r.array("devices")) {
    for (size_t i = 0; i < devices->size() && r.ok(); ++i) {
      readDevice((*devices)[i], "devices[" + std::to_string(i) + "]",
                 network.devices.emplace_back(), error);
    }
  }
  if (const json::object* users = r.object("users")) {
    for (const auto& entry : *users) {
      if (!entry.value().is_string()) {
        r.fail(("users." + std::string(entry.key())).c_str(), "must be a string (the password)");
        break;
      }
      network.users[std::string(entry.key())] = std::string(entry.value().as_string());
    }
  }
  r.rejectUnknown(
      {"subnet_cidr", "dns_servers", "dns_search_domains", "nodes", "devices", "users"});
  if (!r.ok()) return std::nullopt;
  return network;
}

std::optional<Network> loadNetworkFile(const std::string& path, std::string& error) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    error = "cannot be read";
    return std::nullopt;
  }
  std::ostringstream text;
  text << file.rdbuf();
  return parseNetwork(text.str(), error);
}

std::string syncMessage(const Network& network, const Device& device) {
  json::array peers;
  json::array exits;
  for (const Node& node : network.nodes) {
    if (node.node_id == device.node_id) continue;
    peers.push_back(json::object{{"node_id", node.node_id},
                                 {"name", node.name},
                                 {"public_key", node.public_key},
                                 {"endpoint", node.endpoint},
                                 {"allowed_ips", textArray(node.allowed_ips)},
                                 {"persistent_keepalive", node.persistent_keepalive},
                                 {"is_gateway", node.is_gateway}});
    if (node.exit_node) {
      exits.push_back(json::object{{"node_id", node.node_id},
                                   {"name", node.name},
                                   {"public_key", node.public_key},
                                   {"virtual_ip", node.virtual_ip}});
    }
  }
  return json::serialize(json::object{{"node_id", device.node_id},
                                      {"node_name", device.name},
                                      {"virtual_ip", device.virtual_ip},
                                      {"subnet_cidr", network.subnet_cidr},
                                      {"dns_servers", textArray(network.dns_servers)},
                                      {"dns_search_domains", textArray(network.dns_search_domains)},
                                      {"peers", std::move(peers)},
                                      {"exit_nodes", std::move(exits)}});
}

std::optional<std::string> decodeBase64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out(text.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts fill characters as zero bytes.
  size_t fill = 0;
  while (fill < 2 && fill < text.size() && text[text.size() - 1 - fill] == '=') ++fill;
  out.resize(static_cast<size_t>(n) - fill);
  return out;
}

bool isWireGuardKey(std::string_view text) {
  if (text.size() != 44) return false;
  std::optional<std::string> raw = decodeBase64(text);
  if (!raw || raw->size() != 32) return false;
  // Only the canonical spelling counts: the last character must carry no stray bits.
  unsigned char again[45];
  EVP_EncodeBlock(again, reinterpret_cast<const unsigned char*>(raw->data()), 32);
  return std::string_view(reinterpret_cast<char*>(again), 44) == text;
}

}  // namespace devcp
