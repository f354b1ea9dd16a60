#include "agent_stream.h"

#include <boost/asio.hpp>
#include <boost/beast.hpp>
#include <boost/json.hpp>
#include <chrono>
#include <deque>
#include <memory>
#include <tuple>

namespace devcp {
namespace {

using asio::awaitable;
using namespace std::chrono_literals;

class WebSocketSession : public AgentStream, public std::enable_shared_from_this<WebSocketSession> {
 public:
  WebSocketSession(Server& server, AnyStream stream, std::string token)
      : AgentStream(std::move(token)), server_(server), ws_(std::move(stream)) {}

  // Completes the upgrade, sends the sync message and reads until the stream ends; reading is
  // what answers the client's pings and sees its close frame.
  awaitable<void> run(Request request) {
    ws_.next_layer().tcp().expires_never();
    // The client never sends data, so there is no idle limit; only the upgrade is bounded.
    ws_.set_option(websocket::stream_base::timeout{30s, websocket::stream_base::none(), false});
    ws_.set_option(websocket::stream_base::decorator([](websocket::response_type& response) {
      response.set(http::field::server, "norvane-dev-control-plane");
    }));
    auto [ec] = co_await ws_.async_accept(request, nothrow);
    if (ec) co_return;
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
      if (kind == websocket::frame_type::pong) {
        recordEvent({{"event", "pong"}, {"data", payload}});
      }
    });
    auto self = this->shared_from_this();
    server_.streams.insert(self);
    if (server_.modes.auto_sync) server_.sendSync(*this);
    beast::flat_buffer buffer;
    for (;;) {
      auto [read_ec, size] = co_await ws_.async_read(buffer, nothrow);
      if (read_ec == websocket::error::closed) recordPeerClose(true);
      if (read_ec) break;
      buffer.consume(size);
    }
    server_.streams.erase(self);
  }

  void send(std::string data, bool binary) override {
    enqueue(Outgoing{Outgoing::kMessage, std::move(data), binary, 0});
  }

  void ping(std::string data) override {
    enqueue(Outgoing{Outgoing::kPing, std::move(data), false, 0});
  }

  void close(uint16_t code) override { enqueue(Outgoing{Outgoing::kClose, {}, false, code}); }

  void reset() override {
    boost::system::error_code ignored;
    auto& socket = ws_.next_layer().tcp().socket();
    socket.set_option(asio::socket_base::linger(true, 0), ignored);
    socket.close(ignored);
  }

 private:
  struct Outgoing {
    enum Kind { kMessage, kPing, kClose } kind;
    std::string data;
    bool binary;
    uint16_t close_code;
  };

  // Records the close frame the client sent, once, whichever operation read it. `seen` says
  // that a close frame surely arrived; otherwise only one that carried a code shows it did.
  void recordPeerClose(bool seen) {
    const websocket::close_reason& reason = ws_.reason();
    bool has_code = reason.code != websocket::close_code::none;
    if (peer_close_recorded_ || (!seen && !has_code)) return;
    peer_close_recorded_ = true;
    recordEvent({{"event", "close"},
                 {"code", has_code ? json::value(reason.code) : json::value(nullptr)},
                 {"reason", std::string(reason.reason.data(), reason.reason.size())}});
  }

  void recordEvent(json::object event) {
    event["token"] = token();
    server_.stream_events.push_back(std::move(event));
  }

  // Beast allows one write at a time, so frames from several sources go through one queue.
  void enqueue(Outgoing item) {
    if (closing_) return;
    closing_ = item.kind == Outgoing::kClose;
    queue_.push_back(std::move(item));
    if (!writing_) {
      writing_ = true;
      asio::co_spawn(ws_.get_executor(), drain(this->shared_from_this()), asio::detached);
    }
  }

  static awaitable<void> drain(std::shared_ptr<WebSocketSession> self) {
    while (!self->queue_.empty()) {
      Outgoing item = std::move(self->queue_.front());
      self->queue_.pop_front();
      if (item.kind == Outgoing::kClose) {
        co_await self->ws_.async_close(websocket::close_reason(item.close_code), nothrow);
        self->recordPeerClose(false);  // the answer may have been read here rather than by run()
        break;
      }
      if (item.kind == Outgoing::kPing) {
        auto [ec] = co_await self->ws_.async_ping(websocket::ping_data(item.data), nothrow);
        if (ec) break;
        continue;
      }
      self->ws_.binary(item.binary);
      auto [ec, size] = co_await self->ws_.async_write(asio::buffer(item.data), nothrow);
      if (ec) break;
    }
    self->queue_.clear();
    self->writing_ = false;
  }

  Server& server_;
  websocket::stream<AnyStream> ws_;
  std::deque<Outgoing> queue_;
  bool writing_ = false;
  bool closing_ = false;
  bool peer_close_recorded_ = false;
};

// The token of an "Authorization: Bearer <token>" header; the scheme name is case-insensitive.
std::string bearerToken(std::string_view header) {
  constexpr std::string_view scheme = "bearer ";
  if (header.size() <= scheme.size() || !beast::iequals(header.substr(0, scheme.size()), scheme)) {
    return {};
  }
  return std::string(header.substr(scheme.size()));
}

awaitable<void> writeAndClose(AnyStream& stream, const Request& request, HttpReply reply) {
  Response response = makeResponse(request, reply);
  response.keep_alive(false);
  co_await http::async_write(stream, response, nothrow);
}

}  // namespace

awaitable<void> serveAgentStream(Server& server, AnyStream stream, Request request) {
  ++server.handshakes;
  if (server.modes.stall) {
    // Hold the connection without an answer until the client gives up.
    stream.tcp().expires_never();
    char byte;
    for (;;) {
      auto [ec, size] = co_await stream.async_read_some(asio::buffer(&byte, 1), nothrow);
      if (ec) co_return;
    }
  }
  if (server.modes.refuse_status) {
    co_await writeAndClose(stream, request,
                           text(server.modes.refuse_status, "stream refused by the control port"));
    co_return;
  }
  std::string token = bearerToken(request[http::field::authorization]);
  if (token.empty() || !server.control_plane.deviceForToken(token)) {
    co_await writeAndClose(stream, request, text(401, "missing or unknown bearer token"));
    co_return;
  }
  if (!websocket::is_upgrade(request)) {
    co_await writeAndClose(stream, request, text(426, "a WebSocket upgrade is required"));
    co_return;
  }
  auto session = std::make_shared<WebSocketSession>(server, std::move(stream), token);
  co_await session->run(std::move(request));
}

}  // namespace devcp
