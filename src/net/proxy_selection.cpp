#include "net/proxy_selection.h"

#include <algorithm>
#include <boost/url/parse.hpp>
#include <optional>
#include <vector>

#include "core/text.h"
#include "net/ip_address.h"

namespace norvane {
namespace {

std::string_view withoutBrackets(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    return host.substr(1, host.size() - 2);
  }
  return host;
}

// An IPv4-mapped IPv6 address counts as the IPv4 address it carries, as NO_PROXY rules expect.
std::optional<IpAddress> parseHostAddress(std::string_view text) {
  std::optional<IpAddress> address = parseIpAddress(text);
  if (address) *address = withoutIpv4Mapping(*address);
  return address;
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
  std::vector<IpNetwork> cidrs;
  std::vector<IpRule> ips;
  std::vector<DomainRule> domains;
};

NoProxyRules parseNoProxy(std::string_view list) {
  NoProxyRules rules;
  while (!list.empty()) {
    const auto comma = list.find(',');
    const std::string entry = asciiLowercase(trimSpace(list.substr(0, comma)));
    list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
    if (entry.empty()) continue;
    if (entry == "*") {
      rules.matchesAll = true;
      return rules;
    }
    if (auto cidr = parseIpNetwork(entry)) {
      rules.cidrs.push_back(*cidr);
      continue;
    }
    // An entry without a port keeps the whole text as its host.
    std::string_view host = entry;
    std::string_view port;
    if (std::optional<HostAndPort> parts = splitHostPort(entry)) {
      if (parts->host.empty()) continue;
      host = parts->host;
      port = parts->port;
    }
    if (auto ip = parseHostAddress(host)) {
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
  const std::string host = asciiLowercase(trimSpace(withoutBrackets(rawHost)));
  if (host == "localhost") return true;
  const auto ip = parseHostAddress(host);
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

// The proxy URL's text is kept out of the messages: it may hold a password.
Result<ProxyServer> parseProxyUrl(const std::string& value) {
  const bool hasScheme = value.find("://") != std::string::npos;
  const std::string text = hasScheme ? value : "http://" + value;
  auto parsed = boost::urls::parse_uri(text);
  if (!parsed) return fail("invalid proxy URL: " + parsed.error().message());
  const boost::urls::url_view url = *parsed;

  ProxyServer proxy;
  const std::string scheme = asciiLowercase(url.scheme());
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
    if (!port || *port == 0)
      return fail("invalid proxy URL: bad port \"" + std::string(url.port()) + "\"");
    proxy.port = *port;
  }
  if (url.has_userinfo()) {
    proxy.credentials = ProxyCredentials{url.user(), url.password()};
  }
  return proxy;
}

}  // namespace

Result<std::optional<ProxyServer>> selectProxy(const ProxyEnvironment& environment,
                                               std::string_view scheme, std::string_view host,
                                               std::uint16_t port) {
  const std::string targetScheme = asciiLowercase(scheme);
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
