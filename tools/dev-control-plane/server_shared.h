#pragma once

// What the listeners, the agent stream and the control API share: the server's state and the
// HTTP reply helpers.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/json/array.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "control_plane.h"
#include "server.h"

namespace devcp {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
namespace json = boost::json;

// Every asynchronous step reports its error as a value, checked where it happens.
inline constexpr auto nothrow = asio::as_tuple(asio::use_awaitable);

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

// An open agent stream, whatever transport is under it.
class AgentStream {
 public:
  explicit AgentStream(std::string token) : token_(std::move(token)) {}
  virtual ~AgentStream() = default;
  const std::string& token() const { return token_; }
  virtual void send(std::string data, bool binary) = 0;
  virtual void ping(std::string data) = 0;
  virtual void close(uint16_t code) = 0;  // a proper close frame with `code`
  virtual void reset() = 0;               // a TCP reset, no close frame

 private:
  std::string token_;
};

// What the control port has asked of the public port.
struct Modes {
  unsigned refuse_status = 0;  // answer stream handshakes with this status instead of 101
  bool stall = false;          // take stream handshakes and never answer them
  bool auto_sync = true;       // send the sync message on open and after network changes
};

struct Server {
  ControlPlane& control_plane;
  ServerOptions options;
  std::optional<ssl::context> tls{};
  std::set<std::shared_ptr<AgentStream>> streams{};
  Modes modes{};
  uint64_t handshakes = 0;
  // Frames the clients sent on their streams that tests check: pongs and close frames.
  json::array stream_events{};
  uint64_t network_version = 1;

  void sendSync(AgentStream& stream) {
    if (const Device* device = control_plane.deviceForToken(stream.token())) {
      stream.send(control_plane.syncMessageFor(*device), false);
    }
  }
};

inline Response makeResponse(const Request& request, const HttpReply& reply) {
  Response response{static_cast<http::status>(reply.status), request.version()};
  response.set(http::field::server, "norvane-dev-control-plane");
  response.set(http::field::content_type, reply.content_type);
  if (!reply.location.empty()) response.set(http::field::location, reply.location);
  response.body() = reply.body;
  response.keep_alive(request.keep_alive());
  response.prepare_payload();
  return response;
}

inline HttpReply text(unsigned status, std::string body) {
  return textReply(status, std::move(body));
}

inline std::string pathOf(std::string_view target) {
  return std::string(target.substr(0, target.find('?')));
}

}  // namespace devcp
