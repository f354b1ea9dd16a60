#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace norvane {

// An IPv4 or IPv6 address; IPv4 uses the first 4 bytes.
struct IpAddress {
  bool isV6 = false;
  std::array<uint8_t, 16> bytes{};
  bool operator==(const IpAddress&) const = default;
};

// A network: the address with its host bits cleared, and the prefix length.
struct IpNetwork {
  IpAddress address;
  int prefixLength = 0;
  bool operator==(const IpNetwork&) const = default;

  bool contains(const IpAddress& address) const;
};

struct UdpEndpoint {
  IpAddress address;
  uint16_t port = 0;
  bool operator==(const UdpEndpoint&) const = default;
};

// An address written as dotted decimal (IPv4) or in RFC 4291 text (IPv6, no brackets, no zone).
std::optional<IpAddress> parseIpAddress(std::string_view text);

// A network written "address/prefix", the prefix in at most three decimal digits; the host bits
// are cleared.
std::optional<IpNetwork> parseIpNetwork(std::string_view text);

// The IPv4 address that an IPv4-mapped IPv6 address carries; any other address keeps its form,
// an IPv4 one with its unused bytes cleared.
IpAddress withoutIpv4Mapping(const IpAddress& address);

bool isLoopback(const IpAddress& address);

// "host:port" or "[host]:port" split into its two texts; a host with a colon must be in
// brackets, and the port is not examined.
struct HostAndPort {
  std::string_view host;
  std::string_view port;
};
std::optional<HostAndPort> splitHostPort(std::string_view text);

// "host:port" with a host that has a colon (IPv6) in brackets, as CONNECT and Host headers
// write it.
std::string joinHostPort(std::string_view host, uint16_t port);

// A port number written in at most five decimal digits, 0 to 65535.
std::optional<uint16_t> parsePort(std::string_view text);

// The canonical text of an address: dotted decimal for IPv4, RFC 5952 for IPv6.
std::string ipAddressText(const IpAddress& address);

// "address:port", an IPv6 address in brackets.
std::string endpointText(const UdpEndpoint& endpoint);

}  // namespace norvane
