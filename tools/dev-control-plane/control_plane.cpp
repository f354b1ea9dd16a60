#include "control_plane.h"

#include <arpa/inet.h>
#include <openssl/rand.h>

#include <boost/json.hpp>
#include <stdexcept>

namespace devcp {
namespace json = boost::json;

HttpReply textReply(unsigned status, std::string body) {
  HttpReply reply;
  reply.status = status;
  reply.body = std::move(body) + "\n";
  return reply;
}

namespace {

// The 32-bit value of a dotted IPv4 address, or nothing.
std::optional<uint32_t> parseIPv4(const std::string& text) {
  in_addr addr{};
  if (inet_pton(AF_INET, text.c_str(), &addr) != 1) return std::nullopt;
  return ntohl(addr.s_addr);
}

std::string formatIPv4(uint32_t value) {
  in_addr addr{htonl(value)};
  char text[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &addr, text, sizeof text);
  return text;
}

const json::string* stringField(const json::object& object, const char* key) {
  const json::value* v = object.if_contains(key);
  return v && v->is_string() ? &v->as_string() : nullptr;
}

}  // namespace

std::string randomHex(size_t bytes) {
  std::string raw(bytes, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(bytes)) != 1) {
    throw std::runtime_error("the random generator failed");
  }
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : raw) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

ControlPlane::ControlPlane(Network network, std::map<std::string, std::string> extra_users)
    : network_(std::move(network)), extra_users_(std::move(extra_users)) {
  addFileDevices();
}

void ControlPlane::replaceNetwork(Network network) {
  network_ = std::move(network);
  for (const std::string& token : file_tokens_) tokens_.erase(token);
  file_tokens_.clear();
  addFileDevices();
}

void ControlPlane::addFileDevices() {
  for (const SeededDevice& seed : network_.devices) {
    std::string error;
    if (seedToken(seed, error)) {
      file_tokens_.insert(seed.token);
    } else {
      fprintf(stderr, "network file: device %s: %s\n", seed.name.c_str(), error.c_str());
    }
  }
}

bool ControlPlane::passwordMatches(const std::string& user, const std::string& password) const {
  for (const auto* users : {&network_.users, &extra_users_}) {
    auto it = users->find(user);
    if (it != users->end() && it->second == password) return true;
  }
  return false;
}

std::optional<std::string> ControlPlane::freeAddress() const {
  const std::string& cidr = network_.subnet_cidr;
  size_t slash = cidr.find('/');
  if (slash == std::string::npos) return std::nullopt;
  std::optional<uint32_t> base = parseIPv4(cidr.substr(0, slash));
  int bits = std::atoi(cidr.c_str() + slash + 1);
  if (!base || bits < 1 || bits > 30) return std::nullopt;
  uint32_t mask = ~uint32_t{0} << (32 - bits);
  uint32_t first = (*base & mask) + 1;
  uint32_t last = (*base | ~mask) - 1;  // the broadcast address is never handed out

  std::set<uint32_t> used;
  for (const Node& node : network_.nodes) {
    if (auto ip = parseIPv4(node.virtual_ip)) used.insert(*ip);
  }
  for (const auto& [id, device] : devices_) {
    if (auto ip = parseIPv4(device.virtual_ip)) used.insert(*ip);
  }
  for (uint32_t ip = first; ip <= last; ++ip) {
    if (!used.count(ip)) return formatIPv4(ip);
  }
  return std::nullopt;
}

int64_t ControlPlane::freeNodeId() const {
  int64_t highest = 0;
  for (const Node& node : network_.nodes) highest = std::max(highest, node.node_id);
  if (!devices_.empty()) highest = std::max(highest, devices_.rbegin()->first);
  return highest + 1;
}

Device& ControlPlane::deviceWithId(int64_t node_id) {
  Device& device = devices_[node_id];
  device.node_id = node_id;
  return device;
}

const Device* ControlPlane::seedToken(const SeededDevice& seed, std::string& error) {
  int64_t id = seed.node_id.value_or(freeNodeId());
  bool existing = devices_.count(id) > 0;
  std::string address = seed.virtual_ip;
  if (address.empty() && !existing) {
    std::optional<std::string> free = freeAddress();
    if (!free) {
      error = "no free address in subnet_cidr \"" + network_.subnet_cidr + "\"";
      return nullptr;
    }
    address = *free;
  }
  Device& device = deviceWithId(id);
  if (!seed.name.empty() || !existing)
    device.name = seed.name.empty() ? "seeded-device" : seed.name;
  if (!address.empty()) device.virtual_ip = address;
  tokens_[seed.token] = id;
  return &device;
}

const Device* ControlPlane::deviceForToken(std::string_view token) const {
  auto it = tokens_.find(std::string(token));
  if (it == tokens_.end()) return nullptr;
  return &devices_.at(it->second);
}

std::string ControlPlane::issueSignInCode() {
  std::string code = randomHex(16);
  sign_in_codes_.insert(code);
  return code;
}

HttpReply ControlPlane::registerNode(std::string_view body) {
  if (register_reply_) return *register_reply_;
  boost::system::error_code ec;
  json::value parsed = json::parse(body, ec);
  if (ec || !parsed.is_object()) return textReply(400, "the body must be a JSON object");
  const json::object& request = parsed.as_object();

  const json::string* name = stringField(request, "name");
  const json::string* os = stringField(request, "os");
  const json::string* public_key = stringField(request, "public_key");
  if (!name || name->empty() || !os || os->empty() || !public_key) {
    return textReply(400, "\"name\", \"os\" and \"public_key\" must be non-empty strings");
  }
  if (!isWireGuardKey(*public_key)) {
    return textReply(400, "\"public_key\" must be 32 bytes in standard Base64");
  }

  if (request.contains("username")) {
    const json::string* user = stringField(request, "username");
    const json::string* password = stringField(request, "password");
    if (!user || !password) return textReply(400, "\"username\" and \"password\" must be strings");
    if (!passwordMatches(std::string(*user), std::string(*password))) {
      return textReply(401, "invalid username or password");
    }
  } else if (request.contains("device_auth_code")) {
    const json::string* code = stringField(request, "device_auth_code");
    if (!code) return textReply(400, "\"device_auth_code\" must be a string");
    if (sign_in_codes_.erase(std::string(*code)) == 0) {
      return textReply(401, "invalid or already used sign-in code");
    }
  } else {
    return textReply(400, "\"username\" and \"password\" or \"device_auth_code\" are required");
  }

  // A device that registers again with the same key keeps its node and address.
  Device* device = nullptr;
  for (auto& [id, known] : devices_) {
    if (known.public_key == *public_key) device = &known;
  }
  if (!device) {
    std::optional<std::string> address = freeAddress();
    if (!address) return textReply(503, "no free address in the network");
    device = &deviceWithId(freeNodeId());
    device->virtual_ip = *address;
  }
  device->name = std::string(*name);
  device->os = std::string(*os);
  device->public_key = std::string(*public_key);

  std::string token = randomHex(32);
  tokens_[token] = device->node_id;

  HttpReply reply;
  reply.content_type = "application/json";
  reply.body =
      json::serialize(json::object{{"device_token", token}, {"virtual_ip", device->virtual_ip}});
  return reply;
}

}  // namespace devcp
