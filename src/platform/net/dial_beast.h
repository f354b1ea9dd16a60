#pragma once

// Dialing for the Beast clients: name resolution, TCP, the proxy hop and TLS. Every step runs
// on the caller's io_context and thread, bounded by the deadlines the caller gives.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/basic_stream.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/rate_policy.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include "core/error.h"
#include "net/http_request.h"
#include "net/proxy_selection.h"

namespace norvane::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
using Clock = std::chrono::steady_clock;

// Records whether a write is under way on the stream, so that a bound on an answer can tell a
// stuck write from one that has finished.
class WriteProgressPolicy {
 public:
  bool writing() const noexcept { return writing_; }

 private:
  friend class beast::rate_policy_access;
  static constexpr std::size_t kUnlimited = static_cast<std::size_t>(-1);
  std::size_t available_read_bytes() const noexcept { return kUnlimited; }
  std::size_t available_write_bytes() noexcept {
    writing_ = true;
    return kUnlimited;
  }
  void transfer_read_bytes(std::size_t) noexcept {}
  void transfer_write_bytes(std::size_t) noexcept { writing_ = false; }
  void on_timer() noexcept {}

  bool writing_ = false;
};

using TcpStream = beast::basic_stream<asio::ip::tcp, asio::any_io_executor, WriteProgressPolicy>;
using TlsStream = beast::ssl_stream<TcpStream>;

// Where a request goes: its URL's scheme, host (IPv6 without brackets) and port.
struct Target {
  std::string scheme;
  std::string host;
  std::uint16_t port = 0;
};

// An absolute URL split the way a client sends it.
struct ClientUrl {
  Target target;              // scheme in lower case; the port defaults by scheme
  std::string hostHeader;     // host and port as the URL writes them
  std::string requestTarget;  // path and query, "/" at least
  std::optional<ProxyCredentials> userInfo;
};

// "<step>: <the error's text>", or "<step>: timed out" where the stream's expiry ended it.
Error stepError(const std::string& step, const beast::error_code& ec);

// Accepts "http", "https", "ws" and "wss" URLs with a host.
Result<ClientUrl> parseClientUrl(std::string_view url);

// Starts one asynchronous operation through `initiate`, which receives the completion handler,
// and runs `io` on this thread until the operation and everything it started are done.
template <class Initiate>
beast::error_code runToCompletion(asio::io_context& io, Initiate&& initiate) {
  beast::error_code result;
  initiate([&result](beast::error_code ec, auto&&...) { result = ec; });
  io.restart();
  io.run();
  return result;
}

struct DialDeadlines {
  Clock::time_point connect;  // name resolution and the TCP connection to the first hop
  Clock::time_point overall;  // the whole dial, and the proxy hop in particular
};

// Connects `stream` to the target, directly or through `proxy` (CONNECT for an http proxy,
// SOCKS5 otherwise), so that the stream carries bytes to the target. With `tunnelHttpProxy`
// false, an http proxy is only connected to, for requests in absolute form. The stream keeps
// the overall deadline as its expiry.
Result<void> connectStream(asio::io_context& io, TcpStream& stream, const Target& target,
                           const std::optional<ProxyServer>& proxy, bool tunnelHttpProxy,
                           const DialDeadlines& deadlines);

// A client context that verifies peers against the default verify paths (SSL_CERT_FILE and
// SSL_CERT_DIR apply).
Result<asio::ssl::context> makeTlsContext();

// TLS handshake with SNI and verification of the certificate for `host`, bounded by
// `handshakeBy`; the stream then expires at `overall` again.
Result<void> handshakeTls(asio::io_context& io, TlsStream& stream, const std::string& host,
                          Clock::time_point handshakeBy, Clock::time_point overall);

// Probes an idle connection so that a silently dead peer fails a blocked read.
void enableKeepalive(TcpStream& stream);

}  // namespace norvane::net
