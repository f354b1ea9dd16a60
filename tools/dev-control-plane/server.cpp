#include "server.h"

#include "sign_in_page.h"

#include <sys/stat.h>

#include <boost/asio.hpp>
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/json.hpp>
#include <chrono>
#include <deque>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <tuple>

namespace devcp {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
namespace json = boost::json;
using tcp = asio::ip::tcp;
using asio::awaitable;
using namespace std::chrono_literals;

// Every asynchronous step reports its error as a value, checked where it happens.
constexpr auto nothrow = asio::as_tuple(asio::use_awaitable);

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

// The public port's byte stream, plain TCP or TLS over TCP, behind one type: the HTTP and
// WebSocket code is then compiled once instead of once per transport, which halves the build.
class AnyStream {
 public:
  using executor_type = asio::any_io_executor;
  using IoHandler = asio::any_completion_handler<void(boost::system::error_code, std::size_t)>;
  using TeardownHandler = asio::any_completion_handler<void(boost::system::error_code)>;

  template <class Stream>
  explicit AnyStream(Stream stream) : impl_(std::make_unique<Model<Stream>>(std::move(stream))) {}

  executor_type get_executor() { return impl_->tcp().get_executor(); }
  beast::tcp_stream& tcp() { return impl_->tcp(); }

  // Reading or writing less than offered is allowed, so only the first buffer is passed on.
  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    return asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [](IoHandler handler, Concept* impl, asio::mutable_buffer buffer) {
          impl->readSome(buffer, std::move(handler));
        },
        token, impl_.get(), first<asio::mutable_buffer>(buffers));
  }

  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    return asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [](IoHandler handler, Concept* impl, asio::const_buffer buffer) {
          impl->writeSome(buffer, std::move(handler));
        },
        token, impl_.get(), first<asio::const_buffer>(buffers));
  }

  // Found by Beast's WebSocket code through argument-dependent lookup.
  friend void teardown(beast::role_type role, AnyStream& stream, boost::system::error_code& ec) {
    stream.impl_->teardown(role, ec);
  }

  friend void beast_close_socket(AnyStream& stream) {
    boost::system::error_code ignored;
    stream.tcp().socket().close(ignored);
  }

  template <class Handler>
  friend void async_teardown(beast::role_type role, AnyStream& stream, Handler&& handler) {
    stream.impl_->asyncTeardown(role, TeardownHandler(std::forward<Handler>(handler)));
  }

 private:
  struct Concept {
    virtual ~Concept() = default;
    virtual beast::tcp_stream& tcp() = 0;
    virtual void readSome(asio::mutable_buffer buffer, IoHandler handler) = 0;
    virtual void writeSome(asio::const_buffer buffer, IoHandler handler) = 0;
    virtual void teardown(beast::role_type role, boost::system::error_code& ec) = 0;
    virtual void asyncTeardown(beast::role_type role, TeardownHandler handler) = 0;
  };

  template <class Stream>
  struct Model final : Concept {
    explicit Model(Stream s) : stream(std::move(s)) {}
    beast::tcp_stream& tcp() override { return beast::get_lowest_layer(stream); }
    void readSome(asio::mutable_buffer buffer, IoHandler handler) override {
      stream.async_read_some(buffer, onStream(std::move(handler)));
    }
    void writeSome(asio::const_buffer buffer, IoHandler handler) override {
      stream.async_write_some(buffer, onStream(std::move(handler)));
    }
    void teardown(beast::role_type role, boost::system::error_code& ec) override {
      using websocket::teardown;
      teardown(role, stream, ec);
    }
    void asyncTeardown(beast::role_type role, TeardownHandler handler) override {
      using websocket::async_teardown;
      async_teardown(role, stream, onStream(std::move(handler)));
    }
    // A type-erased handler has no usable executor of its own; everything runs on the stream's.
    template <class Handler>
    auto onStream(Handler handler) {
      return asio::bind_executor(stream.get_executor(), std::move(handler));
    }
    Stream stream;
  };

  template <class Buffer, class Sequence>
  static Buffer first(const Sequence& buffers) {
    for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers);
         ++it) {
      Buffer buffer(*it);
      if (buffer.size() != 0) return buffer;
    }
    return Buffer();
  }

  std::unique_ptr<Concept> impl_;
};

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

// The parts of a file's status that change when it is rewritten or replaced.
struct FileStamp {
  int64_t seconds = -1, nanoseconds = 0, size = 0, inode = 0;
  bool operator==(const FileStamp&) const = default;
};

FileStamp stampOf(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return {};
  return {st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_size, static_cast<int64_t>(st.st_ino)};
}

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

Response makeResponse(const Request& request, const HttpReply& reply) {
  Response response{static_cast<http::status>(reply.status), request.version()};
  response.set(http::field::server, "norvane-dev-control-plane");
  response.set(http::field::content_type, reply.content_type);
  if (!reply.location.empty()) response.set(http::field::location, reply.location);
  response.body() = reply.body;
  response.keep_alive(request.keep_alive());
  response.prepare_payload();
  return response;
}

HttpReply text(unsigned status, std::string body) { return textReply(status, std::move(body)); }

HttpReply jsonReply(json::object body) {
  return HttpReply{200, "application/json", json::serialize(body) + "\n", {}};
}

std::string pathOf(std::string_view target) {
  return std::string(target.substr(0, target.find('?')));
}

HttpReply answerPublic(Server& server, const Request& request, const std::string& path) {
  if (path == "/api/v1/nodes/register") {
    if (request.method() != http::verb::post) return text(405, "use POST");
    return server.control_plane.registerNode(request.body());
  }
  if (path == "/sso/login") {
    if (request.method() != http::verb::get) return text(405, "use GET");
    size_t question = request.target().find('?');
    return signInPage(question == std::string_view::npos ? ""
                                                         : request.target().substr(question + 1));
  }
  if (path == "/sso/authorize") {
    if (request.method() != http::verb::post) return text(405, "use POST");
    return authorizeSignIn(server.control_plane, request.body());
  }
  return text(404, "not found");
}

std::string kindOf(const std::string& path) {
  if (path == "/api/v1/nodes/register") return "register";
  if (path == "/ws/agent") return "stream";
  if (path.rfind("/sso/", 0) == 0) return "sso";
  return "other";
}

RecordedRequest recordOf(const Request& request, const std::string& path) {
  RecordedRequest record{kindOf(path),
                         std::string(request.method_string()),
                         std::string(request.target()),
                         {},
                         request.body()};
  for (const auto& field : request) {
    record.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  return record;
}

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

awaitable<void> servePublic(Server& server, AnyStream stream) {
  beast::flat_buffer buffer;
  for (;;) {
    stream.tcp().expires_after(60s);
    http::request_parser<http::string_body> parser;
    parser.body_limit(1 << 20);
    auto [ec, size] = co_await http::async_read(stream, buffer, parser, nothrow);
    if (ec) co_return;
    Request request = parser.release();
    std::string path = pathOf(request.target());
    server.control_plane.record(recordOf(request, path));
    if (path == "/ws/agent") {
      co_await serveAgentStream(server, std::move(stream), std::move(request));
      co_return;
    }
    Response response = makeResponse(request, answerPublic(server, request, path));
    auto [write_ec, written] = co_await http::async_write(stream, response, nothrow);
    if (write_ec || !response.keep_alive()) co_return;
  }
}

awaitable<void> serveTls(Server& server, tcp::socket socket) {
  beast::ssl_stream<beast::tcp_stream> stream(std::move(socket), *server.tls);
  beast::get_lowest_layer(stream).expires_after(30s);
  auto [ec] = co_await stream.async_handshake(ssl::stream_base::server, nothrow);
  if (ec) co_return;
  co_await servePublic(server, AnyStream(std::move(stream)));
}

// --- The control port ---------------------------------------------------------------------

bool validCloseCode(int64_t code) {
  return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) ||
         (code >= 3000 && code <= 4999);
}

json::object recordJson(const RecordedRequest& record) {
  json::array headers;
  for (const auto& [name, value] : record.headers) headers.push_back(json::array{name, value});
  return json::object{{"kind", record.kind},
                      {"method", record.method},
                      {"target", record.target},
                      {"headers", std::move(headers)},
                      {"body", record.body}};
}

HttpReply push(Server& server, const json::object& body) {
  std::string data;
  bool binary = false;
  if (body.contains("sync")) {
    for (const auto& stream : server.streams) server.sendSync(*stream);
    return jsonReply({{"streams", server.streams.size()}});
  }
  if (const json::value* v = body.if_contains("text"); v && v->is_string()) {
    data = std::string(v->as_string());
  } else if (const json::value* b = body.if_contains("base64"); b && b->is_string()) {
    std::optional<std::string> decoded = decodeBase64(b->as_string());
    if (!decoded) return text(400, "\"base64\" is not standard Base64");
    data = std::move(*decoded);
    binary = true;
  } else {
    return text(400, "give \"text\", \"base64\" or \"sync\"");
  }
  if (const json::value* v = body.if_contains("binary")) {
    if (!v->is_bool()) return text(400, "\"binary\" must be true or false");
    binary = v->as_bool();
  }
  for (const auto& stream : server.streams) stream->send(data, binary);
  return jsonReply({{"streams", server.streams.size()}});
}

HttpReply closeStreams(Server& server, const json::object& body) {
  bool abrupt = false;
  int64_t code = 1000;
  if (const json::value* v = body.if_contains("abrupt")) {
    if (!v->is_bool()) return text(400, "\"abrupt\" must be true or false");
    abrupt = v->as_bool();
  }
  if (const json::value* v = body.if_contains("code")) {
    if (!v->is_int64() || !validCloseCode(v->as_int64())) {
      return text(400, "\"code\" must be a close code that may be sent");
    }
    code = v->as_int64();
  }
  size_t count = server.streams.size();
  // Copied first: a reset ends the session, which leaves the set.
  auto streams = server.streams;
  for (const auto& stream : streams) {
    if (abrupt) {
      stream->reset();
    } else {
      stream->close(static_cast<uint16_t>(code));
    }
  }
  return jsonReply({{"streams", count}});
}

std::optional<bool> flag(const json::object& body, const char* key) {
  const json::value* v = body.if_contains(key);
  if (!v || !v->is_bool()) return std::nullopt;
  return v->as_bool();
}

HttpReply answerControl(Server& server, const Request& request) {
  const std::string path = pathOf(request.target());
  const bool post = request.method() == http::verb::post;
  json::object body;
  if (post && !request.body().empty()) {
    boost::system::error_code ec;
    json::value parsed = json::parse(request.body(), ec);
    if (ec || !parsed.is_object()) return text(400, "the body must be a JSON object");
    body = std::move(parsed.as_object());
  }
  ControlPlane& cp = server.control_plane;

  if (path == "/push" && post) return push(server, body);
  if (path == "/close" && post) return closeStreams(server, body);
  if (path == "/ping" && post) {
    const json::value* data = body.if_contains("data");
    if (data && (!data->is_string() || data->as_string().size() > 125)) {
      return text(400, "\"data\" must be a string of at most 125 bytes");
    }
    for (const auto& stream : server.streams) {
      stream->ping(data ? std::string(data->as_string()) : std::string());
    }
    return jsonReply({{"streams", server.streams.size()}});
  }
  if (path == "/stream-events") {
    if (request.method() == http::verb::delete_) {
      server.stream_events.clear();
      return jsonReply({});
    }
    return jsonReply({{"events", server.stream_events}});
  }
  if (path == "/refuse" && post) {
    const json::value* v = body.if_contains("status");
    if (!v || v->is_null()) {
      server.modes.refuse_status = 0;
    } else if (v->is_int64() && v->as_int64() >= 200 && v->as_int64() <= 599) {
      server.modes.refuse_status = static_cast<unsigned>(v->as_int64());
    } else {
      return text(400, "\"status\" must be an HTTP status from 200 to 599, or null");
    }
    return jsonReply({{"refuse_status", server.modes.refuse_status}});
  }
  if (path == "/register-reply" && post) {
    const json::value* status = body.if_contains("status");
    if (!status || status->is_null()) {
      cp.setRegisterReply(std::nullopt);
      return jsonReply({});
    }
    const json::value* reply_body = body.if_contains("body");
    const json::value* type = body.if_contains("content_type");
    if (!status->is_int64() || status->as_int64() < 200 || status->as_int64() > 599 ||
        (reply_body && !reply_body->is_string()) || (type && !type->is_string())) {
      return text(400, "give \"status\" (200 to 599) and optionally \"body\" and \"content_type\"");
    }
    cp.setRegisterReply(HttpReply{static_cast<unsigned>(status->as_int64()),
                                  type ? std::string(type->as_string()) : "application/json",
                                  reply_body ? std::string(reply_body->as_string()) : "",
                                  {}});
    return jsonReply({});
  }
  if (path == "/stall" && post) {
    std::optional<bool> on = flag(body, "on");
    if (!on) return text(400, "\"on\" must be true or false");
    server.modes.stall = *on;
    return jsonReply({{"stall", *on}});
  }
  if (path == "/auto-sync" && post) {
    std::optional<bool> on = flag(body, "on");
    if (!on) return text(400, "\"on\" must be true or false");
    server.modes.auto_sync = *on;
    return jsonReply({{"auto_sync", *on}});
  }
  if (path == "/tokens" && post) {
    SeededDevice seed;
    const json::value* token = body.if_contains("token");
    if (!token || !token->is_string() || token->as_string().empty()) {
      return text(400, "\"token\" must be a non-empty string");
    }
    seed.token = std::string(token->as_string());
    if (const json::value* v = body.if_contains("node_id"); v && v->is_int64()) {
      seed.node_id = v->as_int64();
    }
    if (const json::value* v = body.if_contains("name"); v && v->is_string()) {
      seed.name = std::string(v->as_string());
    }
    if (const json::value* v = body.if_contains("virtual_ip"); v && v->is_string()) {
      seed.virtual_ip = std::string(v->as_string());
    }
    std::string error;
    const Device* device = cp.seedToken(seed, error);
    if (!device) return text(409, error);
    return jsonReply(
        {{"node_id", device->node_id}, {"name", device->name}, {"virtual_ip", device->virtual_ip}});
  }
  if (path == "/requests") {
    if (request.method() == http::verb::delete_) {
      cp.clearRequests();
      return jsonReply({});
    }
    json::array records;
    for (const RecordedRequest& record : cp.requests()) records.push_back(recordJson(record));
    return jsonReply({{"requests", std::move(records)}});
  }
  if (path == "/stats") {
    return jsonReply({{"open_streams", server.streams.size()},
                      {"handshakes", server.handshakes},
                      {"network_version", server.network_version},
                      {"refuse_status", server.modes.refuse_status},
                      {"stall", server.modes.stall},
                      {"auto_sync", server.modes.auto_sync}});
  }
  return text(404, "no such control request");
}

awaitable<void> serveControl(Server& server, beast::tcp_stream stream) {
  boost::system::error_code ec;
  tcp::endpoint peer = stream.socket().remote_endpoint(ec);
  if (ec || !peer.address().is_loopback()) co_return;
  beast::flat_buffer buffer;
  for (;;) {
    stream.expires_after(60s);
    Request request;
    auto [read_ec, size] = co_await http::async_read(stream, buffer, request, nothrow);
    if (read_ec) co_return;
    Response response = makeResponse(request, answerControl(server, request));
    auto [write_ec, written] = co_await http::async_write(stream, response, nothrow);
    if (write_ec || !response.keep_alive()) co_return;
  }
}

// --- Listening and watching -----------------------------------------------------------------

awaitable<void> acceptPublic(Server& server, tcp::acceptor& acceptor) {
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(nothrow);
    if (ec == asio::error::operation_aborted) co_return;
    if (ec) continue;
    if (server.tls) {
      asio::co_spawn(acceptor.get_executor(), serveTls(server, std::move(socket)), asio::detached);
    } else {
      asio::co_spawn(acceptor.get_executor(),
                     servePublic(server, AnyStream(beast::tcp_stream(std::move(socket)))),
                     asio::detached);
    }
  }
}

awaitable<void> acceptControl(Server& server, tcp::acceptor& acceptor) {
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(nothrow);
    if (ec == asio::error::operation_aborted) co_return;
    if (ec) continue;
    asio::co_spawn(acceptor.get_executor(),
                   serveControl(server, beast::tcp_stream(std::move(socket))), asio::detached);
  }
}

// Polls the network file and, when it changed and still parses, sends every open stream its new
// sync message. A file that does not parse is reported and the old network kept.
awaitable<void> watchNetwork(Server& server) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  FileStamp seen = stampOf(server.options.network_path);
  for (;;) {
    timer.expires_after(200ms);
    co_await timer.async_wait(nothrow);
    FileStamp now = stampOf(server.options.network_path);
    if (now == seen) continue;
    seen = now;
    std::string error;
    std::optional<Network> network = loadNetworkFile(server.options.network_path, error);
    if (!network) {
      std::cerr << "network file " << server.options.network_path << ": " << error
                << "; keeping the previous network" << std::endl;
      continue;
    }
    server.control_plane.replaceNetwork(std::move(*network));
    ++server.network_version;
    std::cerr << "network file reloaded; sending " << server.streams.size() << " stream(s)"
              << std::endl;
    if (server.modes.auto_sync) {
      for (const auto& stream : server.streams) server.sendSync(*stream);
    }
  }
}

std::string urlOf(const char* scheme, const tcp::endpoint& endpoint) {
  std::string host = endpoint.address().to_string();
  if (endpoint.address().is_v6()) host = "[" + host + "]";
  return std::string(scheme) + "://" + host + ":" + std::to_string(endpoint.port());
}

tcp::acceptor listenOn(asio::io_context& io, const std::string& host, unsigned short port) {
  tcp::endpoint endpoint(asio::ip::make_address(host), port);
  tcp::acceptor acceptor(io);
  acceptor.open(endpoint.protocol());
  acceptor.set_option(asio::socket_base::reuse_address(true));
  acceptor.bind(endpoint);
  acceptor.listen();
  return acceptor;
}

}  // namespace

int runServer(const ServerOptions& options, ControlPlane& control_plane) {
  try {
    asio::io_context io(1);
    // Declared after the I/O context so that its streams are gone before the context is.
    Server server{.control_plane = control_plane, .options = options};
    if (!options.tls_cert.empty()) {
      server.tls.emplace(ssl::context::tls_server);
      server.tls->use_certificate_chain_file(options.tls_cert);
      server.tls->use_private_key_file(options.tls_key, ssl::context::pem);
    }
    if (!asio::ip::make_address(options.control_host).is_loopback()) {
      std::cerr << "the control port must listen on a loopback address" << std::endl;
      return 2;
    }
    tcp::acceptor public_acceptor = listenOn(io, options.listen_host, options.listen_port);
    tcp::acceptor control_acceptor = listenOn(io, options.control_host, options.control_port);
    std::cout << "listening on "
              << urlOf(server.tls ? "https" : "http", public_acceptor.local_endpoint()) << "\n"
              << "control on " << urlOf("http", control_acceptor.local_endpoint()) << std::endl;

    asio::co_spawn(io, acceptPublic(server, public_acceptor), asio::detached);
    asio::co_spawn(io, acceptControl(server, control_acceptor), asio::detached);
    asio::co_spawn(io, watchNetwork(server), asio::detached);
    asio::signal_set signals(io, SIGINT, SIGTERM);
    signals.async_wait([&](const boost::system::error_code&, int) { io.stop(); });
    io.run();
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "norvane-dev-control-plane: " << e.what() << std::endl;
    return 1;
  }
}

}  // namespace devcp
