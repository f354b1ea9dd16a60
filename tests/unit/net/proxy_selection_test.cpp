#include "net/proxy_selection.h"

#include <gtest/gtest.h>

namespace norvane {
namespace {

struct Case {
  const char* name;
  ProxyEnvironment environment;
  const char* scheme;
  const char* host;
  std::uint16_t port;
  // "none", "error", or "<kind> <host> <port>[ <user>:<password>]"
  const char* expected;
};

std::string describe(const Result<std::optional<ProxyServer>>& result) {
  if (!result) return "error";
  if (!result->has_value()) return "none";
  const ProxyServer& proxy = **result;
  std::string text = proxy.kind == ProxyServer::Kind::http ? "http " : "socks5 ";
  text += proxy.host + " " + std::to_string(proxy.port);
  if (proxy.credentials)
    text += " " + proxy.credentials->username + ":" + proxy.credentials->password;
  return text;
}

const ProxyEnvironment kBoth{"http://plain.proxy:3128", "http://secure.proxy:3129", ""};

ProxyEnvironment withNoProxy(const char* noProxy) {
  ProxyEnvironment environment = kBoth;
  environment.noProxy = noProxy;
  return environment;
}

const Case kCases[] = {
    // Which variable serves which scheme.
    {"http uses HTTP_PROXY", kBoth, "http", "example.com", 80, "http plain.proxy 3128"},
    {"ws uses HTTP_PROXY", kBoth, "ws", "example.com", 80, "http plain.proxy 3128"},
    {"https uses HTTPS_PROXY", kBoth, "https", "example.com", 443, "http secure.proxy 3129"},
    {"wss uses HTTPS_PROXY", kBoth, "WSS", "example.com", 443, "http secure.proxy 3129"},
    {"https without HTTPS_PROXY",
     {"http://plain.proxy:3128", "", ""},
     "https",
     "example.com",
     443,
     "none"},
    {"unknown target scheme", kBoth, "ftp", "example.com", 21, "none"},
    {"no variables", {}, "https", "example.com", 443, "none"},

    // The proxy URL.
    {"no scheme means http",
     {"proxy.local:8080", "", ""},
     "http",
     "example.com",
     80,
     "http proxy.local 8080"},
    {"address without scheme",
     {"10.1.2.3:8080", "", ""},
     "http",
     "example.com",
     80,
     "http 10.1.2.3 8080"},
    {"default http port",
     {"http://proxy.local", "", ""},
     "http",
     "example.com",
     80,
     "http proxy.local 80"},
    {"socks5 with default port",
     {
         "",
         "socks5://Socks.Local",
         "",
     },
     "wss",
     "example.com",
     443,
     "socks5 Socks.Local 1080"},
    {"credentials are decoded",
     {"", "http://us%40er:p%3Ass@proxy.local:3128", ""},
     "https",
     "example.com",
     443,
     "http proxy.local 3128 us@er:p:ss"},
    {"user without password",
     {"", "socks5://user@proxy.local:1081", ""},
     "wss",
     "example.com",
     443,
     "socks5 proxy.local 1081 user:"},
    {"IPv6 proxy",
     {"", "http://[fd00::1]:3128", ""},
     "https",
     "example.com",
     443,
     "http fd00::1 3128"},
    {"https proxy refused",
     {"", "https://proxy.local:443", ""},
     "https",
     "example.com",
     443,
     "error"},
    {"other scheme refused",
     {"socks4://proxy.local:1080", "", ""},
     "ws",
     "example.com",
     80,
     "error"},
    {"bad port", {"http://proxy.local:99999", "", ""}, "http", "example.com", 80, "error"},
    {"no host", {"http://:3128", "", ""}, "http", "example.com", 80, "error"},

    // Loopback targets never use a proxy, even a broken one.
    {"localhost", kBoth, "https", "localhost", 443, "none"},
    {"LOCALHOST", kBoth, "https", "LOCALHOST", 443, "none"},
    {"127.0.0.1", kBoth, "http", "127.0.0.1", 8080, "none"},
    {"127.8.9.10", kBoth, "http", "127.8.9.10", 8080, "none"},
    {"::1", kBoth, "wss", "::1", 443, "none"},
    {"[::1]", kBoth, "wss", "[::1]", 443, "none"},
    {"mapped loopback", kBoth, "wss", "::ffff:127.0.0.1", 443, "none"},
    {"loopback beats a bad proxy", {"ftp://x", "", ""}, "http", "127.0.0.1", 80, "none"},
    {"localhost.example is not loopback", kBoth, "http", "localhost.example", 80,
     "http plain.proxy 3128"},

    // NO_PROXY.
    {"star", withNoProxy("*"), "https", "example.com", 443, "none"},
    {"star among others", withNoProxy("a.com, *"), "https", "example.com", 443, "none"},
    {"domain matches itself", withNoProxy("example.com"), "https", "example.com", 443, "none"},
    {"domain matches below", withNoProxy("example.com"), "https", "api.example.com", 443, "none"},
    {"domain is not a bare suffix", withNoProxy("example.com"), "https", "badexample.com", 443,
     "http secure.proxy 3129"},
    {"leading dot does not match itself", withNoProxy(".example.com"), "https", "example.com", 443,
     "http secure.proxy 3129"},
    {"leading dot matches below", withNoProxy(".example.com"), "https", "a.b.example.com", 443,
     "none"},
    {"star dot matches below", withNoProxy("*.example.com"), "https", "a.example.com", 443, "none"},
    {"star dot does not match itself", withNoProxy("*.example.com"), "https", "example.com", 443,
     "http secure.proxy 3129"},
    {"letter case and spaces", withNoProxy(" other.org ,  Example.COM "), "https",
     "API.example.com", 443, "none"},
    {"domain with matching port", withNoProxy("example.com:8443"), "https", "example.com", 8443,
     "none"},
    {"domain with other port", withNoProxy("example.com:8443"), "https", "example.com", 443,
     "http secure.proxy 3129"},
    {"ip", withNoProxy("10.0.0.5"), "http", "10.0.0.5", 80, "none"},
    {"ip with port", withNoProxy("10.0.0.5:8080"), "http", "10.0.0.5", 8080, "none"},
    {"ip with other port", withNoProxy("10.0.0.5:8080"), "http", "10.0.0.5", 80,
     "http plain.proxy 3128"},
    {"other ip", withNoProxy("10.0.0.5"), "http", "10.0.0.6", 80, "http plain.proxy 3128"},
    {"ipv6", withNoProxy("fd00::5"), "http", "[FD00::5]", 80, "none"},
    {"bracketed ipv6 with port", withNoProxy("[fd00::5]:80"), "http", "fd00::5", 80, "none"},
    {"cidr v4", withNoProxy("10.0.0.0/8"), "http", "10.200.3.4", 80, "none"},
    {"outside cidr v4", withNoProxy("10.0.0.0/8"), "http", "11.0.0.1", 80, "http plain.proxy 3128"},
    {"cidr with odd prefix", withNoProxy("192.168.4.0/22"), "http", "192.168.7.255", 80, "none"},
    {"outside odd prefix", withNoProxy("192.168.4.0/22"), "http", "192.168.8.0", 80,
     "http plain.proxy 3128"},
    {"cidr v6", withNoProxy("fd00::/16"), "http", "fd00:1::2", 80, "none"},
    {"cidr does not match names", withNoProxy("10.0.0.0/8"), "http", "10.example", 80,
     "http plain.proxy 3128"},
    {"malformed entries are skipped", withNoProxy(",:80,, example.com"), "http", "example.com", 80,
     "none"},
};

TEST(ProxySelection, FollowsTheEnvironmentRules) {
  for (const Case& c : kCases) {
    EXPECT_EQ(describe(selectProxy(c.environment, c.scheme, c.host, c.port)), c.expected) << c.name;
  }
}

TEST(ProxySelection, ErrorsDoNotRevealTheProxyPassword) {
  const ProxyEnvironment environment{"gopher://user:hunter2@proxy.local:70", "", ""};
  const auto result = selectProxy(environment, "http", "example.com", 80);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message().find("hunter2"), std::string::npos);
}

}  // namespace
}  // namespace norvane
