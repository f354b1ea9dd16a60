#include "platform/proxy/proxy_config.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <vector>

#include <boost/url/ipv4_address.hpp>
#include <boost/url/ipv6_address.hpp>
#include <boost/url/parse.hpp>

#include "core/text.h"
#include "platform/host/host.h"

namespace norvane {
namespace {

// The first of the two spellings that is set and not empty (on Windows both name one variable).
std::string environmentValue(const char* upper, const char* lower) {
  for (const char* name : {upper, lower}) {
    std::optional<std::string> value = environmentVariable(name);
    if (value && !value->empty()) return *value;
  }
  return {};
}

std::string lowerCase(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string_view withoutBrackets(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    return host.substr(1, host.size() - 2);
  }
  return host;
}

// An IP address with IPv4 held in its first four bytes, so that an IPv4-mapped IPv6 address
// counts as the IPv4 address it carries, as the rules of NO_PROXY expect.
struct IpAddress {
  bool v4 = false;
  std::array<unsigned char, 16> bytes{};

  std::size_t size() const { return v4 ? 4 : 16; }

  bool operator==(const IpAddress& other) const {
    return v4 == other.v4 && std::memcmp(bytes.data(), other.bytes.data(), size()) == 0;
  }
};

std::optional<IpAddress> parseIp(std::string_view text) {
  IpAddress ip;
  if (auto v4 = boost::urls::parse_ipv4_address(text)) {
    ip.v4 = true;
    const auto b = v4->to_bytes();
    std::copy(b.begin(), b.end(), ip.bytes.begin());
    return ip;
  }
  if (auto v6 = boost::urls::parse_ipv6_address(text)) {
    const auto b = v6->to_bytes();
    if (v6->is_v4_mapped()) {
      ip.v4 = true;
      std::copy(b.begin() + 12, b.end(), ip.bytes.begin());
    } else {
      std::copy(b.begin(), b.end(), ip.bytes.begin());
    }
    return ip;
  }
  return std::nullopt;
}

bool isLoopback(const IpAddress& ip) {
  if (ip.v4) return ip.bytes[0] == 127;
  static const std::array<unsigned char, 16> kLoopback{0, 0, 0, 0, 0, 0, 0, 0,
                                                       0, 0, 0, 0, 0, 0, 0, 1};
  return ip.bytes == kLoopback;
}

struct CidrRule {
  IpAddress network;
  int prefixBits = 0;

  bool contains(const IpAddress& ip) const {
    if (ip.v4 != network.v4) return false;
    for (int bit = 0; bit < prefixBits; ++bit) {
      const int mask = 0x80 >> (bit % 8);
      if ((ip.bytes[bit / 8] & mask) != (network.bytes[bit / 8] & mask)) return false;
    }
    return true;
  }
};

std::optional<CidrRule> parseCidr(std::string_view text) {
  const auto slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  auto ip = parseIp(text.substr(0, slash));
  const std::string_view bits = text.substr(slash + 1);
  if (!ip || bits.empty() || bits.size() > 3) return std::nullopt;
  int prefix = 0;
  for (char c : bits) {
    if (c < '0' || c > '9') return std::nullopt;
    prefix = prefix * 10 + (c - '0');
  }
  if (prefix > static_cast<int>(ip->size()) * 8) return std::nullopt;
  return CidrRule{*ip, prefix};
}

struct IpRule {
  IpAddress ip;
  std::string port;  // empty for any port
};

// "example.com" matches the name and every name below it, ".example.com" and "*.example.com"
// only the names below it.
struct DomainRule {
  std::string suffix;  // always with a leading dot
  bool matchesItself = false;
  std::string port;
};

struct NoProxyRules {
  bool matchesAll = false;
  std::vector<CidrRule> cidrs;
  std::vector<IpRule> ips;
  std::vector<DomainRule> domains;
};

// Splits "host:port" or "[v6]:port" the way the entries of NO_PROXY are written; an entry
// without a port keeps the whole text as its host.
bool splitHostPort(std::string_view entry, std::string_view& host, std::string_view& port) {
  if (!entry.empty() && entry.front() == '[') {
    const auto close = entry.find(']');
    if (close == std::string_view::npos || close + 1 >= entry.size() || entry[close + 1] != ':') {
      return false;
    }
    host = entry.substr(1, close - 1);
    port = entry.substr(close + 2);
    return true;
  }
  const auto colon = entry.find(':');
  if (colon == std::string_view::npos || entry.find(':', colon + 1) != std::string_view::npos) {
    return false;
  }
  host = entry.substr(0, colon);
  port = entry.substr(colon + 1);
  return true;
}

NoProxyRules parseNoProxy(std::string_view list) {
  NoProxyRules rules;
  while (!list.empty()) {
    const auto comma = list.find(',');
    const std::string entry = lowerCase(trimSpace(list.substr(0, comma)));
    list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
    if (entry.empty()) continue;
    if (entry == "*") {
      rules.matchesAll = true;
      return rules;
    }
    if (auto cidr = parseCidr(entry)) {
      rules.cidrs.push_back(*cidr);
      continue;
    }
    std::string_view host = entry;
    std::string_view port;
    if (splitHostPort(entry, host, port) && host.empty()) continue;
    if (auto ip = parseIp(host)) {
      rules.ips.push_back({*ip, std::string(port)});
      continue;
    }
    if (host.empty()) continue;
    if (host.substr(0, 2) == "*.") host.remove_prefix(1);
    DomainRule rule;
    rule.matchesItself = host.front() != '.';
    rule.suffix = std::string(host);
    if (rule.matchesItself) rule.suffix.insert(0, 1, '.');
    rule.port = std::string(port);
    rules.domains.push_back(std::move(rule));
  }
  return rules;
}

bool portMatches(const std::string& rulePort, const std::string& port) {
  return rulePort.empty() || rulePort == port;
}

bool bypassesProxy(std::string_view noProxy, std::string_view rawHost, std::uint16_t port) {
  const std::string host = lowerCase(trimSpace(withoutBrackets(rawHost)));
  if (host == "localhost") return true;
  const auto ip = parseIp(host);
  if (ip && isLoopback(*ip)) return true;

  const NoProxyRules rules = parseNoProxy(noProxy);
  if (rules.matchesAll) return true;
  const std::string portText = std::to_string(port);
  if (ip) {
    for (const auto& cidr : rules.cidrs) {
      if (cidr.contains(*ip)) return true;
    }
    for (const auto& rule : rules.ips) {
      if (rule.ip == *ip && portMatches(rule.port, portText)) return true;
    }
  }
  for (const auto& rule : rules.domains) {
    const bool below =
        host.size() >= rule.suffix.size() &&
        host.compare(host.size() - rule.suffix.size(), rule.suffix.size(), rule.suffix) == 0;
    const bool itself = rule.matchesItself && host == std::string_view(rule.suffix).substr(1);
    if ((below || itself) && portMatches(rule.port, portText)) return true;
  }
  return false;
}

std::optional<std::uint16_t> parsePort(std::string_view text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value == 0 || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// The proxy URL's text is kept out of the messages: it may hold a password.
Result<ProxyServer> parseProxyUrl(const std::string& value) {
  const bool hasScheme = value.find("://") != std::string::npos;
  const std::string text = hasScheme ? value : "http://" + value;
  auto parsed = boost::urls::parse_uri(text);
  if (!parsed) return fail("invalid proxy URL: " + parsed.error().message());
  const boost::urls::url_view url = *parsed;

  ProxyServer proxy;
  const std::string scheme = lowerCase(url.scheme());
  if (scheme == "http") {
    proxy.kind = ProxyServer::Kind::http;
    proxy.port = 80;
  } else if (scheme == "socks5") {
    proxy.kind = ProxyServer::Kind::socks5;
    proxy.port = 1080;
  } else {
    return fail("unsupported proxy scheme \"" + scheme + "\"");
  }

  proxy.host = url.host_address();
  if (proxy.host.empty()) return fail("invalid proxy URL: no host");
  if (url.has_port() && !url.port().empty()) {
    const auto port = parsePort(url.port());
    if (!port) return fail("invalid proxy URL: bad port \"" + std::string(url.port()) + "\"");
    proxy.port = *port;
  }
  if (url.has_userinfo()) {
    proxy.credentials = ProxyCredentials{url.user(), url.password()};
  }
  return proxy;
}

}  // namespace

ProxyEnvironment ProxyEnvironment::fromProcess() {
  return {environmentValue("HTTP_PROXY", "http_proxy"),
          environmentValue("HTTPS_PROXY", "https_proxy"), environmentValue("NO_PROXY", "no_proxy")};
}

Result<std::optional<ProxyServer>> selectProxy(const ProxyEnvironment& environment,
                                               std::string_view scheme, std::string_view host,
                                               std::uint16_t port) {
  const std::string targetScheme = lowerCase(scheme);
  const std::string* value = nullptr;
  if (targetScheme == "http" || targetScheme == "ws") {
    value = &environment.httpProxy;
  } else if (targetScheme == "https" || targetScheme == "wss") {
    value = &environment.httpsProxy;
  }
  if (value == nullptr || value->empty()) return std::optional<ProxyServer>();
  if (bypassesProxy(environment.noProxy, host, port)) return std::optional<ProxyServer>();

  auto proxy = parseProxyUrl(*value);
  if (!proxy) return fail(proxy.error());
  return std::optional<ProxyServer>(std::move(*proxy));
}

}  // namespace norvane
