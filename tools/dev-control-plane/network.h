#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace devcp {

// One node of the private network as the network file describes it. Every device sees all nodes
// but its own as peers; nodes marked "exit_node" are also offered as exit nodes.
struct Node {
  int64_t node_id = 0;
  std::string name;
  std::string public_key;
  std::string virtual_ip;
  std::string endpoint;
  std::vector<std::string> allowed_ips;
  int64_t persistent_keepalive = 0;
  bool is_gateway = false;
  bool exit_node = false;
};

// A device known before any registration, so tests can open a stream with a token of their own.
// A missing node id or address is assigned when the device is added.
struct SeededDevice {
  std::string token;
  std::optional<int64_t> node_id;
  std::string name;
  std::string virtual_ip;
};

struct Network {
  std::string subnet_cidr;
  std::vector<std::string> dns_servers;
  std::vector<std::string> dns_search_domains;
  std::vector<Node> nodes;
  std::vector<SeededDevice> devices;
  std::map<std::string, std::string> users;  // user name -> password
};

// The identity that a stream's sync message describes.
struct Device {
  int64_t node_id = 0;
  std::string name;
  std::string virtual_ip;
  std::string os;
  std::string public_key;
};

// Parses a network file; on failure returns nothing and sets `error` to a message that names
// the offending key.
std::optional<Network> parseNetwork(std::string_view text, std::string& error);

// Reads and parses a network file; the error names the file's problem.
std::optional<Network> loadNetworkFile(const std::string& path, std::string& error);

// The sync message for one device: compact JSON with the device's own facts, every other node as
// a peer and the exit nodes.
std::string syncMessage(const Network& network, const Device& device);

// Standard Base64 with "=" fill; nothing when `text` is not exactly that.
std::optional<std::string> decodeBase64(std::string_view text);

// A WireGuard key as it is exchanged: 32 bytes in canonical standard Base64, 44 characters.
bool isWireGuardKey(std::string_view text);

}  // namespace devcp
