// Configures a WireGuard interface from a plain description on standard input through
// openWireGuardClient(), as a sync does. Used by the integration tests and the benchmarks;
// --time prints the seconds the configuration took.
//
//   wg_configure [--interface NAME] [--time]
//
// Input, one item a line:
//   private_key <64 hex digits>
//   peer <64 hex digits>           starts a peer; the lines below belong to it
//   endpoint <address> <port>
//   keepalive <seconds>
//   allowed_ip <address>/<prefix>
#include <arpa/inet.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <sstream>

#include "platform/wireguard/wireguard_client.h"

namespace norvane {
namespace {

bool parseKey(const std::string& hex, WireGuardKey& key) {
  if (hex.size() != 64) return false;
  for (size_t i = 0; i < key.size(); ++i) {
    unsigned value = 0;
    if (std::sscanf(hex.c_str() + 2 * i, "%2x", &value) != 1) return false;
    key[i] = static_cast<uint8_t>(value);
  }
  return true;
}

bool parseAddress(const std::string& text, IpAddress& address) {
  address = IpAddress{};
  if (inet_pton(AF_INET, text.c_str(), address.bytes.data()) == 1) return true;
  address.isV6 = true;
  return inet_pton(AF_INET6, text.c_str(), address.bytes.data()) == 1;
}

Result<WireGuardInterfaceConfig> readConfig(std::istream& in) {
  WireGuardInterfaceConfig config;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string item, value;
    if (!(words >> item)) continue;
    words >> value;
    bool good = true;
    WireGuardPeerConfig* peer = config.peers.empty() ? nullptr : &config.peers.back();
    if (item == "private_key") {
      good = parseKey(value, config.privateKey);
    } else if (item == "peer") {
      config.peers.emplace_back();
      good = parseKey(value, config.peers.back().publicKey);
    } else if (item == "endpoint" && peer) {
      UdpEndpoint endpoint;
      int port = 0;
      good = parseAddress(value, endpoint.address) && (words >> port);
      endpoint.port = static_cast<uint16_t>(port);
      peer->endpoint = endpoint;
    } else if (item == "keepalive" && peer) {
      good = std::istringstream(value) >> peer->persistentKeepaliveInterval ? true : false;
    } else if (item == "allowed_ip" && peer) {
      size_t slash = value.find('/');
      IpNetwork network;
      good = slash != std::string::npos && parseAddress(value.substr(0, slash), network.address);
      if (good) network.prefixLength = std::stoi(value.substr(slash + 1));
      peer->allowedIps.push_back(network);
    } else {
      good = false;
    }
    if (!good) return fail("cannot read input line: " + line);
  }
  return config;
}

int run(int argc, char** argv) {
  std::string interfaceName = "wg0";
  bool printTime = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--interface" && i + 1 < argc) {
      interfaceName = argv[++i];
    } else if (arg == "--time") {
      printTime = true;
    } else {
      std::cerr << "unknown argument " << arg << "\n";
      return 2;
    }
  }
  Result<WireGuardInterfaceConfig> config = readConfig(std::cin);
  if (!config) {
    std::cerr << config.error().message() << "\n";
    return 2;
  }
  auto start = std::chrono::steady_clock::now();
  WireGuardClient client = openWireGuardClient();
  Result<void> applied = client.configureDevice(interfaceName, *config);
  Result<void> closed = client.close();
  std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  if (applied) applied = closed;
  if (!applied) {
    std::cerr << applied.error().message() << "\n";
    return 1;
  }
  if (printTime) std::cout << elapsed.count() << "\n";
  return 0;
}

}  // namespace
}  // namespace norvane

int main(int argc, char** argv) { return norvane::run(argc, argv); }
