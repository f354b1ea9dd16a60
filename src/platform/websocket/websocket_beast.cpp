#include "platform/websocket/websocket.h"

#include <mutex>
#include <optional>
#include <type_traits>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "platform/host/host.h"
#include "platform/net/dial_beast.h"

namespace norvane {
namespace {

namespace asio = net::asio;
namespace beast = net::beast;
namespace websocket = beast::websocket;
using net::Clock;

// The answer to a ping or a close frame is given up after this long.
constexpr auto kAnswerBound = std::chrono::seconds(1);

std::string durationText(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000) + "s";
  return std::to_string(limit.count()) + "ms";
}

std::string closeCodeText(std::uint16_t code) {
  switch (code) {
    case 1000:
      return "normal";
    case 1001:
      return "going away";
    case 1002:
      return "protocol error";
    case 1003:
      return "unsupported data";
    case 1005:
      return "no status";
    case 1006:
      return "abnormal closure";
    case 1007:
      return "invalid payload data";
    case 1008:
      return "policy violation";
    case 1009:
      return "message too big";
    case 1010:
      return "mandatory extension";
    case 1011:
      return "internal server error";
    case 1012:
      return "service restart";
    case 1013:
      return "try again later";
    case 1015:
      return "TLS handshake";
    default:
      return "unknown";
  }
}

template <class NextLayer>
class BeastStreamConnection final : public StreamConnection {
 public:
  static constexpr bool kTls = std::is_same_v<NextLayer, net::TlsStream>;

  BeastStreamConnection() requires(!kTls) : ws_(io_) {}
  explicit BeastStreamConnection(asio::ssl::context tls) requires kTls : tls_(std::move(tls)),
                                                                         ws_(io_, *tls_) {}

  Result<void> dial(const net::ClientUrl& url, const HttpHeaders& headers,
                    Clock::time_point deadline) {
    auto proxy =
        selectProxy(processProxyEnvironment(), url.target.scheme, url.target.host, url.target.port);
    if (!proxy) return fail(proxy.error());
    auto& tcp = beast::get_lowest_layer(ws_);
    if (Result<void> connected =
            net::connectStream(io_, tcp, url.target, *proxy, true, {deadline, deadline});
        !connected) {
      return connected;
    }
    net::enableKeepalive(tcp);
    if constexpr (kTls) {
      if (Result<void> secured =
              net::handshakeTls(io_, ws_.next_layer(), url.target.host, deadline, deadline);
          !secured) {
        return secured;
      }
    }

    ws_.set_option(websocket::stream_base::decorator([headers](websocket::request_type& request) {
      for (const auto& [name, value] : headers) request.insert(name, value);
    }));
    ws_.read_message_max(0);  // no limit on the size of a message
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
      if (kind != websocket::frame_type::pong) boundAnswer(kind == websocket::frame_type::close);
    });
    websocket::response_type response;
    const auto ec = net::runToCompletion(io_, [&](auto handler) {
      ws_.async_handshake(response, url.hostHeader, url.requestTarget, std::move(handler));
    });
    if (ec == websocket::error::upgrade_declined) {
      return fail("websocket: bad handshake (HTTP " + std::to_string(response.result_int()) + ")");
    }
    if (ec) return fail(net::stepError("websocket: handshake", ec));

    tcp.expires_never();  // reads wait as long as it takes
    return {};
  }

  Result<std::string> readMessage() override {
    {
      std::lock_guard lock(mutex_);
      if (closed_) return fail("websocket: read: connection closed");
      reading_ = true;
    }
    beast::flat_buffer buffer;
    const auto ec = net::runToCompletion(io_, [&](auto handler) {
      ws_.async_read(
          buffer, [this, handler = std::move(handler)](beast::error_code e, std::size_t n) mutable {
            answerTimer_.cancel();
            handler(e, n);
          });
    });
    bool closedMeanwhile = false;
    {
      std::lock_guard lock(mutex_);
      reading_ = false;
      closedMeanwhile = closed_;
      // A close posted just as the read ended may not have run yet.
      if (closed_) closeSocket();
    }
    if (!ec) return beast::buffers_to_string(buffer.data());

    const auto& reason = ws_.reason();
    if (ec == websocket::error::closed || reason.code != websocket::close_code::none) {
      const std::uint16_t code = reason.code == websocket::close_code::none ? 1005 : reason.code;
      return fail("websocket: close " + std::to_string(code) + " (" + closeCodeText(code) + ")");
    }
    if (closedMeanwhile) return fail("websocket: read: connection closed");
    return fail("websocket: read: " + ec.message());
  }

  // The socket belongs to the thread inside readMessage, so while a read runs the close is
  // handed to that thread through the io_context; otherwise it happens here, under the lock.
  void close() override {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    closed_ = true;
    if (reading_) {
      asio::post(io_, [this] { closeSocket(); });
    } else {
      closeSocket();
    }
  }

 private:
  // Beast answers a ping or a close frame inside the read; the answer gets kAnswerBound to be
  // written (and, for a close, for the peer to end the connection), else the connection is cut.
  void boundAnswer(bool closing) {
    answerTimer_.expires_after(kAnswerBound);
    answerTimer_.async_wait([this, closing](beast::error_code ec) {
      if (ec) return;
      if (closing || beast::get_lowest_layer(ws_).rate_policy().writing()) closeSocket();
    });
  }

  void closeSocket() {
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

  asio::io_context io_;
  std::optional<asio::ssl::context> tls_;
  websocket::stream<NextLayer> ws_;
  asio::steady_timer answerTimer_{io_};
  std::mutex mutex_;
  bool reading_ = false;
  bool closed_ = false;
};

template <class Connection, class... Args>
Result<std::shared_ptr<StreamConnection>> dialWith(const net::ClientUrl& url,
                                                   const HttpHeaders& headers,
                                                   std::chrono::milliseconds limit,
                                                   Args&&... args) {
  const auto deadline = Clock::now() + limit;
  auto connection = std::make_shared<Connection>(std::forward<Args>(args)...);
  if (Result<void> dialed = connection->dial(url, headers, deadline); !dialed) {
    if (Clock::now() >= deadline) {
      return fail("websocket: dial gave up after " + durationText(limit) + ": " +
                  dialed.error().message());
    }
    return fail(dialed.error());
  }
  return std::shared_ptr<StreamConnection>(std::move(connection));
}

}  // namespace

Result<std::shared_ptr<StreamConnection>> dialWebSocketWithin(const std::string& url,
                                                              const HttpHeaders& headers,
                                                              std::chrono::milliseconds limit) {
  auto parsed = net::parseClientUrl(url);
  if (!parsed) return fail(Error::wrap("websocket", parsed.error()));
  if (parsed->target.scheme != "ws" && parsed->target.scheme != "wss") {
    return fail("websocket: URL scheme must be ws or wss");
  }
  if (parsed->userInfo) return fail("websocket: URL must not carry user information");

  try {
    if (parsed->target.scheme == "ws") {
      return dialWith<BeastStreamConnection<net::TcpStream>>(*parsed, headers, limit);
    }
    auto tls = net::makeTlsContext();
    if (!tls) return fail(tls.error());
    return dialWith<BeastStreamConnection<net::TlsStream>>(*parsed, headers, limit,
                                                           std::move(*tls));
  } catch (const std::exception& e) {
    return fail(std::string("websocket: ") + e.what());
  }
}

Result<std::shared_ptr<StreamConnection>> dialWebSocket(const std::string& url,
                                                        const HttpHeaders& headers) {
  return dialWebSocketWithin(url, headers, std::chrono::seconds(45));
}

}  // namespace norvane
