#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace norvane {

// The proxy variables of a process: HTTP_PROXY, HTTPS_PROXY and NO_PROXY.
struct ProxyEnvironment {
  std::string httpProxy;
  std::string httpsProxy;
  std::string noProxy;
};

struct ProxyCredentials {
  std::string username;
  std::string password;
};

struct ProxyServer {
  enum class Kind { http, socks5 };
  Kind kind = Kind::http;
  std::string host;  // a name or an address, IPv6 without brackets
  std::uint16_t port = 0;
  std::optional<ProxyCredentials> credentials;  // present when the proxy URL has user info
};

// The proxy to reach host:port for a request of `scheme` ("http" and "ws" use HTTP_PROXY,
// "https" and "wss" use HTTPS_PROXY), or none when no proxy applies: no variable, a loopback
// host, or a NO_PROXY rule. A proxy URL that does not parse or names a scheme other than
// "http" or "socks5" is an error. `host` may be bracketed.
Result<std::optional<ProxyServer>> selectProxy(const ProxyEnvironment& environment,
                                               std::string_view scheme, std::string_view host,
                                               std::uint16_t port);

}  // namespace norvane
