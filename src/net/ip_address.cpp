#include "net/ip_address.h"

#include <algorithm>
#include <boost/url/ipv6_address.hpp>
#include <cstdio>

namespace norvane {
namespace {

// A decimal number of at most maxDigits digits, no sign.
std::optional<unsigned> parseDecimal(std::string_view text, size_t maxDigits) {
  if (text.empty() || text.size() > maxDigits) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value;
}

std::string ipv4Text(const uint8_t* b) {
  return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
         std::to_string(b[3]);
}

std::string ipv6Text(const std::array<uint8_t, 16>& bytes) {
  uint16_t groups[8];
  for (int i = 0; i < 8; ++i)
    groups[i] = static_cast<uint16_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]);

  // IPv4-mapped addresses keep the IPv4 part in dotted form (RFC 5952, section 5).
  bool mapped = groups[5] == 0xffff;
  for (int i = 0; i < 5; ++i) mapped = mapped && groups[i] == 0;
  if (mapped) return "::ffff:" + ipv4Text(&bytes[12]);

  // The longest run of two or more zero groups, the first of equal runs, becomes "::".
  int bestStart = -1, bestLength = 1;
  for (int i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    int start = i;
    while (i < 8 && groups[i] == 0) ++i;
    if (i - start > bestLength) {
      bestStart = start;
      bestLength = i - start;
    }
  }

  std::string text;
  char group[5];
  for (int i = 0; i < 8; ++i) {
    if (i == bestStart) {
      text += "::";
      i += bestLength - 1;
      continue;
    }
    if (!text.empty() && text.back() != ':') text += ':';
    std::snprintf(group, sizeof group, "%x", groups[i]);
    text += group;
  }
  return text;
}

// Dotted decimal as RFC 3986 writes it: four numbers from 0 to 255 without leading zeros. Read
// by hand: a sync carries several addresses for each of possibly many thousand peers.
bool parseIpv4(std::string_view text, uint8_t* bytes) {
  size_t i = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (i >= text.size() || text[i] != '.') return false;
      ++i;
    }
    const size_t start = i;
    unsigned value = 0;
    while (i < text.size() && i - start < 3 && text[i] >= '0' && text[i] <= '9') {
      value = value * 10 + static_cast<unsigned>(text[i++] - '0');
    }
    const size_t digits = i - start;
    if (digits == 0 || value > 255 || (digits > 1 && text[start] == '0')) return false;
    bytes[part] = static_cast<uint8_t>(value);
  }
  return i == text.size();
}

}  // namespace

bool IpNetwork::contains(const IpAddress& candidate) const {
  if (candidate.isV6 != address.isV6) return false;
  for (int bit = 0; bit < prefixLength; ++bit) {
    const int mask = 0x80 >> (bit % 8);
    if ((candidate.bytes[bit / 8] & mask) != (address.bytes[bit / 8] & mask)) return false;
  }
  return true;
}

std::optional<IpAddress> parseIpAddress(std::string_view text) {
  IpAddress address;
  if (text.find(':') == std::string_view::npos) {
    if (!parseIpv4(text, address.bytes.data())) return std::nullopt;
    return address;
  }
  auto v6 = boost::urls::parse_ipv6_address(text);
  if (!v6) return std::nullopt;
  auto bytes = v6->to_bytes();
  std::copy(bytes.begin(), bytes.end(), address.bytes.begin());
  address.isV6 = true;
  return address;
}

std::optional<IpNetwork> parseIpNetwork(std::string_view text) {
  size_t slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::optional<IpAddress> address = parseIpAddress(text.substr(0, slash));
  if (!address) return std::nullopt;
  const unsigned maxBits = address->isV6 ? 128 : 32;
  std::optional<unsigned> prefix = parseDecimal(text.substr(slash + 1), 3);
  if (!prefix || *prefix > maxBits) return std::nullopt;

  for (unsigned bit = *prefix; bit < maxBits; ++bit) {
    address->bytes[bit / 8] &= static_cast<uint8_t>(~(0x80u >> (bit % 8)));
  }
  return IpNetwork{*address, static_cast<int>(*prefix)};
}

IpAddress withoutIpv4Mapping(const IpAddress& address) {
  static constexpr uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  IpAddress result;
  if (!address.isV6) {
    std::copy_n(address.bytes.begin(), 4, result.bytes.begin());
  } else if (std::equal(kMappedPrefix, kMappedPrefix + 12, address.bytes.begin())) {
    std::copy_n(address.bytes.begin() + 12, 4, result.bytes.begin());
  } else {
    result = address;
  }
  return result;
}

bool isLoopback(const IpAddress& address) {
  if (!address.isV6) return address.bytes[0] == 127;
  IpAddress loopback;
  loopback.isV6 = true;
  loopback.bytes[15] = 1;
  return address == loopback;
}

std::optional<HostAndPort> splitHostPort(std::string_view text) {
  if (!text.empty() && text.front() == '[') {
    size_t close = text.find(']');
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      return std::nullopt;
    }
    HostAndPort parts{text.substr(1, close - 1), text.substr(close + 2)};
    if (parts.host.find_first_of("[]") != std::string_view::npos) return std::nullopt;
    return parts;
  }
  size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  HostAndPort parts{text.substr(0, colon), text.substr(colon + 1)};
  if (parts.host.find_first_of(":[]") != std::string_view::npos) return std::nullopt;
  return parts;
}

std::string joinHostPort(std::string_view host, uint16_t port) {
  const bool bracketed = host.find(':') != std::string_view::npos;
  std::string out = bracketed ? "[" + std::string(host) + "]" : std::string(host);
  return out + ":" + std::to_string(port);
}

std::optional<uint16_t> parsePort(std::string_view text) {
  std::optional<unsigned> value = parseDecimal(text, 5);
  if (!value || *value > 65535) return std::nullopt;
  return static_cast<uint16_t>(*value);
}

std::string ipAddressText(const IpAddress& address) {
  return address.isV6 ? ipv6Text(address.bytes) : ipv4Text(address.bytes.data());
}

std::string endpointText(const UdpEndpoint& endpoint) {
  std::string host = ipAddressText(endpoint.address);
  if (endpoint.address.isV6) host = "[" + host + "]";
  return host + ":" + std::to_string(endpoint.port);
}

}  // namespace norvane
