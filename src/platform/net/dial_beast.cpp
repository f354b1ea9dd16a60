#include "platform/net/dial_beast.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <array>
#include <memory>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/url/parse.hpp>

#include "core/text.h"
#include "net/ip_address.h"

namespace norvane::net {
namespace {

namespace http = beast::http;
using tcp = asio::ip::tcp;

// The lookup runs on Asio's resolver thread; at the deadline it is cancelled and fails as timed
// out. getaddrinfo itself cannot be interrupted, though: a system resolver that hangs holds the
// dial until it gives up on its own (the timeouts of resolv.conf). The lookup has an I/O context
// of its own, so that its resolver thread ends with it instead of living as long as the stream.
Result<tcp::resolver::results_type> resolveBefore(const std::string& host, std::uint16_t port,
                                                  Clock::time_point deadline) {
  asio::io_context io;
  tcp::resolver resolver(io);
  asio::steady_timer timer(io, deadline);
  bool timedOut = false;
  beast::error_code result;
  tcp::resolver::results_type found;
  resolver.async_resolve(host, std::to_string(port),
                         [&](const beast::error_code& ec, tcp::resolver::results_type results) {
                           result = ec;
                           found = std::move(results);
                           timer.cancel();
                         });
  timer.async_wait([&](const beast::error_code& ec) {
    if (ec) return;  // the lookup finished first
    timedOut = true;
    resolver.cancel();
  });
  io.run();
  if (timedOut && result == asio::error::operation_aborted) {
    return fail("lookup " + host + ": timed out");
  }
  if (result) return fail("lookup " + host + ": " + result.message());
  return found;
}

Result<void> connectTcp(asio::io_context& io, TcpStream& stream, const std::string& host,
                        std::uint16_t port, const DialDeadlines& deadlines) {
  const auto connectBy = std::min(deadlines.connect, deadlines.overall);
  auto endpoints = resolveBefore(host, port, connectBy);
  if (!endpoints) return fail(endpoints.error());
  stream.expires_at(connectBy);
  const auto ec = runToCompletion(
      io, [&](auto handler) { stream.async_connect(*endpoints, std::move(handler)); });
  if (ec) return fail(stepError("dial tcp " + joinHostPort(host, port), ec));
  stream.expires_at(deadlines.overall);
  return {};
}

Result<void> connectViaHttpProxy(asio::io_context& io, TcpStream& stream, const Target& target,
                                 const ProxyServer& proxy) {
  const std::string authority = joinHostPort(target.host, target.port);
  http::request<http::empty_body> request{http::verb::connect, authority, 11};
  request.set(http::field::host, authority);
  if (proxy.credentials) {
    request.set(http::field::proxy_authorization,
                basicCredentials(proxy.credentials->username, proxy.credentials->password));
  }
  auto ec = runToCompletion(
      io, [&](auto handler) { http::async_write(stream, request, std::move(handler)); });
  if (ec) return fail(stepError("proxy CONNECT", ec));

  beast::flat_buffer buffer;
  http::response_parser<http::empty_body> parser;
  parser.skip(true);  // an answer to CONNECT has no body: the tunnel follows its header
  ec = runToCompletion(
      io, [&](auto handler) { http::async_read(stream, buffer, parser, std::move(handler)); });
  if (ec) return fail(stepError("proxy CONNECT", ec));
  const auto& response = parser.get();
  if (response.result_int() != 200) {
    return fail("proxy CONNECT: " + std::to_string(response.result_int()) + " " +
                std::string(response.reason()));
  }
  if (buffer.size() != 0) return fail("proxy CONNECT: proxy sent data before the tunnel");
  return {};
}

const char* socksReplyText(unsigned char code) {
  switch (code) {
    case 1:
      return "general SOCKS server failure";
    case 2:
      return "connection not allowed by ruleset";
    case 3:
      return "network unreachable";
    case 4:
      return "host unreachable";
    case 5:
      return "connection refused";
    case 6:
      return "TTL expired";
    case 7:
      return "command not supported";
    case 8:
      return "address type not supported";
    default:
      return "unknown failure";
  }
}

class SocksExchange {
 public:
  SocksExchange(asio::io_context& io, TcpStream& stream) : io_(io), stream_(stream) {}

  beast::error_code send(const std::vector<unsigned char>& bytes) {
    return runToCompletion(io_, [&](auto handler) {
      asio::async_write(stream_, asio::buffer(bytes), std::move(handler));
    });
  }

  beast::error_code receive(unsigned char* into, std::size_t count) {
    return runToCompletion(io_, [&](auto handler) {
      asio::async_read(stream_, asio::buffer(into, count), std::move(handler));
    });
  }

 private:
  asio::io_context& io_;
  TcpStream& stream_;
};

// RFC 1928 with the username/password method of RFC 1929 when the proxy URL has credentials.
Result<void> connectViaSocks5(asio::io_context& io, TcpStream& stream, const Target& target,
                              const ProxyServer& proxy) {
  constexpr unsigned char kVersion = 5, kNoAuth = 0, kUserPass = 2, kNoMethod = 0xff;
  SocksExchange socks(io, stream);
  const auto socksFailure = [](const std::string& what) { return fail("socks5: " + what); };

  std::vector<unsigned char> greeting{kVersion, 1, kNoAuth};
  if (proxy.credentials) greeting = {kVersion, 2, kNoAuth, kUserPass};
  if (auto ec = socks.send(greeting)) return fail(stepError("socks5 greeting", ec));
  std::array<unsigned char, 2> choice{};
  if (auto ec = socks.receive(choice.data(), choice.size())) {
    return fail(stepError("socks5 greeting", ec));
  }
  if (choice[0] != kVersion) return socksFailure("proxy answered with another protocol version");
  if (choice[1] == kUserPass && proxy.credentials) {
    const auto& user = proxy.credentials->username;
    const auto& password = proxy.credentials->password;
    if (user.empty() || user.size() > 255 || password.size() > 255) {
      return socksFailure("user name or password too long or empty");
    }
    std::vector<unsigned char> auth{1, static_cast<unsigned char>(user.size())};
    auth.insert(auth.end(), user.begin(), user.end());
    auth.push_back(static_cast<unsigned char>(password.size()));
    auth.insert(auth.end(), password.begin(), password.end());
    if (auto ec = socks.send(auth)) return fail(stepError("socks5 authentication", ec));
    std::array<unsigned char, 2> status{};
    if (auto ec = socks.receive(status.data(), status.size())) {
      return fail(stepError("socks5 authentication", ec));
    }
    if (status[1] != 0) return socksFailure("authentication failed");
  } else if (choice[1] == kNoMethod) {
    return socksFailure("no acceptable authentication method");
  } else if (choice[1] != kNoAuth) {
    return socksFailure("proxy chose an unsupported authentication method");
  }

  std::vector<unsigned char> request{kVersion, 1 /* CONNECT */, 0};
  if (const std::optional<IpAddress> address = parseIpAddress(target.host)) {
    request.push_back(address->isV6 ? 4 : 1);
    request.insert(request.end(), address->bytes.begin(),
                   address->bytes.begin() + (address->isV6 ? 16 : 4));
  } else {
    if (target.host.size() > 255) return socksFailure("host name too long");
    request.push_back(3);
    request.push_back(static_cast<unsigned char>(target.host.size()));
    request.insert(request.end(), target.host.begin(), target.host.end());
  }
  request.push_back(static_cast<unsigned char>(target.port >> 8));
  request.push_back(static_cast<unsigned char>(target.port & 0xff));
  if (auto sendError = socks.send(request)) return fail(stepError("socks5 connect", sendError));

  std::array<unsigned char, 4> reply{};
  if (auto readError = socks.receive(reply.data(), reply.size())) {
    return fail(stepError("socks5 connect", readError));
  }
  if (reply[0] != kVersion) return socksFailure("proxy answered with another protocol version");
  if (reply[1] != 0) return socksFailure(socksReplyText(reply[1]));
  std::size_t boundLength = 0;
  if (reply[3] == 1) {
    boundLength = 4 + 2;
  } else if (reply[3] == 4) {
    boundLength = 16 + 2;
  } else if (reply[3] == 3) {
    unsigned char nameLength = 0;
    if (auto readError = socks.receive(&nameLength, 1)) {
      return fail(stepError("socks5 connect", readError));
    }
    boundLength = nameLength + 2u;
  } else {
    return socksFailure("proxy answered with an unknown address type");
  }
  std::vector<unsigned char> bound(boundLength);
  if (auto readError = socks.receive(bound.data(), bound.size())) {
    return fail(stepError("socks5 connect", readError));
  }
  return {};
}

}  // namespace

Error stepError(const std::string& step, const beast::error_code& ec) {
  if (ec == beast::error::timeout) return Error(step + ": timed out");
  return Error(step + ": " + ec.message());
}

Result<ClientUrl> parseClientUrl(std::string_view text) {
  auto parsed = boost::urls::parse_uri(text);
  if (!parsed) return fail("invalid URL: " + parsed.error().message());
  const boost::urls::url_view url = *parsed;

  ClientUrl result;
  result.target.scheme = asciiLowercase(url.scheme());
  const auto& scheme = result.target.scheme;
  const bool secure = scheme == "https" || scheme == "wss";
  if (!secure && scheme != "http" && scheme != "ws") {
    return fail("unsupported URL scheme \"" + scheme + "\"");
  }
  result.target.host = url.host_address();
  if (result.target.host.empty()) return fail("URL has no host");
  result.target.port = secure ? 443 : 80;
  if (url.has_port() && !url.port().empty()) {
    const auto number = url.port_number();
    if (number == 0 || std::to_string(number) != url.port()) {
      return fail("invalid port in URL");
    }
    result.target.port = number;
  }
  result.hostHeader = url.encoded_host_and_port();
  result.requestTarget = url.encoded_path().empty() ? "/" : std::string(url.encoded_path());
  if (url.has_query()) result.requestTarget += "?" + std::string(url.encoded_query());
  if (url.has_userinfo()) result.userInfo = ProxyCredentials{url.user(), url.password()};
  return result;
}

Result<void> connectStream(asio::io_context& io, TcpStream& stream, const Target& target,
                           const std::optional<ProxyServer>& proxy, bool tunnelHttpProxy,
                           const DialDeadlines& deadlines) {
  if (!proxy) return connectTcp(io, stream, target.host, target.port, deadlines);
  if (Result<void> connected = connectTcp(io, stream, proxy->host, proxy->port, deadlines);
      !connected) {
    return fail(Error::wrap("proxy", connected.error()));
  }
  if (proxy->kind == ProxyServer::Kind::socks5) {
    return connectViaSocks5(io, stream, target, *proxy);
  }
  if (tunnelHttpProxy) return connectViaHttpProxy(io, stream, target, *proxy);
  return {};
}

Result<asio::ssl::context> makeTlsContext() {
  asio::ssl::context context(asio::ssl::context::tls_client);
  beast::error_code ec;
  context.set_default_verify_paths(ec);
  if (ec) return fail("tls: loading trusted roots: " + ec.message());
  context.set_verify_mode(asio::ssl::verify_peer);
  context.set_options(asio::ssl::context::no_sslv2 | asio::ssl::context::no_sslv3 |
                      asio::ssl::context::no_tlsv1 | asio::ssl::context::no_tlsv1_1);
  return context;
}

Result<void> handshakeTls(asio::io_context& io, TlsStream& stream, const std::string& host,
                          Clock::time_point handshakeBy, Clock::time_point overall) {
  SSL* ssl = stream.native_handle();
  // The verifier itself checks the name (or address) in the certificate; SNI only takes names.
  if (parseIpAddress(host)) {
    if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()) != 1) {
      return fail("tls: cannot verify address " + host);
    }
  } else {
    if (SSL_set1_host(ssl, host.c_str()) != 1 || SSL_set_tlsext_host_name(ssl, host.c_str()) != 1) {
      return fail("tls: cannot verify host " + host);
    }
  }
  beast::get_lowest_layer(stream).expires_at(std::min(handshakeBy, overall));
  const auto ec = runToCompletion(io, [&](auto handler) {
    stream.async_handshake(asio::ssl::stream_base::client, std::move(handler));
  });
  if (ec) {
    if (ec.category() == asio::error::get_ssl_category()) {
      const long verify = SSL_get_verify_result(ssl);
      if (verify != X509_V_OK) {
        return fail(std::string("tls handshake: ") + X509_verify_cert_error_string(verify));
      }
    }
    return fail(stepError("tls handshake", ec));
  }
  beast::get_lowest_layer(stream).expires_at(overall);
  return {};
}

void enableKeepalive(TcpStream& stream) {
  auto& socket = stream.socket();
  beast::error_code ignored;
  socket.set_option(tcp::socket::keep_alive(true), ignored);
  socket.set_option(asio::detail::socket_option::integer<IPPROTO_TCP, TCP_KEEPIDLE>(30), ignored);
  socket.set_option(asio::detail::socket_option::integer<IPPROTO_TCP, TCP_KEEPINTVL>(10), ignored);
  socket.set_option(asio::detail::socket_option::integer<IPPROTO_TCP, TCP_KEEPCNT>(3), ignored);
}

}  // namespace norvane::net
