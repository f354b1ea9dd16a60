// The one translation unit that compiles the HTTP server of Boost.Beast.
#include "api/http_server.h"

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cctype>
#include <condition_variable>
#include <limits>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "api/replies.h"
#include "api/worker_pool.h"
#include "core/text.h"
#include "platform/listener/listener.h"

namespace norvane {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// Large enough for the cookies that other programs on localhost leave in a browser.
constexpr std::uint32_t kHeaderLimit = 1 << 20;

// The usual causes read the same on every system (Wine, for one, has no text for them).
std::string systemMessage(const boost::system::error_code& ec) {
  if (ec == asio::error::address_in_use) return "address already in use";
  if (ec == asio::error::access_denied) return "permission denied";
  std::string text = ec.message();
  if (!text.empty()) text[0] = char(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

// A header value must not end the header: line breaks become blanks.
std::string withoutLineBreaks(std::string value) {
  for (char& c : value) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return value;
}

// Accept failures that pass once other connections have closed or memory is freed.
bool isTemporaryAcceptError(const boost::system::error_code& ec) {
  return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
         ec == asio::error::no_memory || ec == asio::error::connection_aborted ||
         ec == asio::error::connection_reset || ec == asio::error::try_again;
}

TcpEndpoint endpointOf(const tcp::endpoint& endpoint) {
  TcpEndpoint converted;
  converted.port = endpoint.port();
  if (endpoint.address().is_v4()) {
    const auto bytes = endpoint.address().to_v4().to_bytes();
    std::copy(bytes.begin(), bytes.end(), converted.address.bytes.begin());
  } else {
    const auto bytes = endpoint.address().to_v6().to_bytes();
    std::copy(bytes.begin(), bytes.end(), converted.address.bytes.begin());
    converted.address.isV6 = true;
  }
  return converted;
}

class Connection;

}  // namespace

struct HttpServer::Impl {
  Impl(HttpHandler& h, HttpServerLimits l) : handler(h), limits(l) {}
  ~Impl();

  void accept();
  void onAccept(const boost::system::error_code& ec, tcp::socket socket);
  bool makeRoom();
  bool peerIsOurs(const tcp::socket& socket);
  void handlerStarted();
  void handlerFinished();

  HttpHandler& handler;
  const HttpServerLimits limits;
  uint16_t port = 0;
  std::unique_ptr<PeerOwnerCheck> ownerCheck;
  // Touched only on the I/O thread; declared before the I/O context so that connections still
  // held by queued completions can leave it while the context is destroyed.
  std::list<Connection*> connections;
  std::mutex handlersMutex;
  std::condition_variable handlersDone;
  std::size_t handlersRunning = 0;
  std::optional<Error> failure;
  asio::io_context ioc{1};
  tcp::acceptor acceptor{ioc};
  asio::steady_timer acceptRetry{ioc};
  std::chrono::milliseconds acceptBackoff{0};
  // After the I/O context: their jobs hold connections, which must go before it.
  WorkerPool quickPool{limits.quickWorkers, std::numeric_limits<std::size_t>::max(),
                       limits.workerIdleTime};
  WorkerPool slowPool{limits.slowWorkers, limits.slowWaiting, limits.workerIdleTime};
};

namespace {

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(HttpServer::Impl& server, tcp::socket socket, bool foreign)
      : server_(server), stream_(std::move(socket)), foreign_(foreign) {
    entry_ = server_.connections.insert(server_.connections.end(), this);
  }
  ~Connection() { server_.connections.erase(entry_); }

  void start() {
    waitingSince_ = Clock::now();
    readRequest();
  }

  // Waiting for a request, or reading one, rather than running a handler or writing.
  bool evictable() const { return reading_; }
  Clock::time_point waitingSince() const { return waitingSince_; }

  void evict() {
    reading_ = false;
    boost::system::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.close();
  }

 private:
  void waitForNextRequest() {
    reading_ = true;
    waitingSince_ = Clock::now();
    if (buffer_.size() > 0) return readRequest();
    stream_.expires_after(server_.limits.idleTimeout);
    stream_.async_read_some(buffer_.prepare(4096),
                            [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                              if (ec) return self->close();
                              self->buffer_.commit(n);
                              self->readRequest();
                            });
  }

  void readRequest() {
    reading_ = true;
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    stream_.expires_after(server_.limits.requestReadTimeout);
    http::async_read_header(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onHeader(ec); });
  }

  void onHeader(beast::error_code ec) {
    if (ec) return onReadError(ec);
    const auto& header = parser_->get();
    auto expect = header.find(http::field::expect);
    if (expect != header.end() && equalsIgnoringCase(expect->value(), "100-continue") &&
        header.version() >= 11) {
      continueReply_.emplace(http::status::continue_, header.version());
      http::async_write(stream_, *continueReply_,
                        [self = shared_from_this()](beast::error_code ec, std::size_t) {
                          if (ec) return self->close();
                          self->readBody();
                        });
      return;
    }
    readBody();
  }

  void readBody() {
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, std::size_t) {
                       if (ec) return self->onReadError(ec);
                       self->onRequest();
                     });
  }

  void onReadError(beast::error_code ec) {
    if (ec == http::error::header_limit) {
      return writePlainAndClose(431, "431 Request Header Fields Too Large");
    }
    if (ec == http::error::body_limit) {
      return writePlainAndClose(413, "413 Request Entity Too Large");
    }
    if (ec.category() == make_error_code(http::error::bad_target).category() &&
        ec != http::error::end_of_stream && ec != http::error::partial_message) {
      return writePlainAndClose(400, "400 Bad Request");
    }
    close();
  }

  void onRequest() {
    reading_ = false;
    stream_.expires_never();
    http::request<http::string_body> message = parser_->release();
    parser_.reset();
    keepAlive_ = message.keep_alive();
    head_ = message.method() == http::verb::head;
    version_ = message.version();

    ApiRequest request;
    request.method = std::string(message.method_string());
    request.target = std::string(message.target());
    for (const auto& field : message) {
      request.headers.add(field.name_string(), std::string(field.value()));
    }
    request.body = std::move(message.body());
    request.localPort = server_.port;

    if (foreign_) {
      ApiResponse refused;
      writeError(refused, 403, "Forbidden: this client belongs to another user");
      return writeResponse(std::move(refused));
    }

    const bool slow = server_.limits.slowRequest && server_.limits.slowRequest(request);
    WorkerPool& pool = slow ? server_.slowPool : server_.quickPool;
    server_.handlerStarted();
    const bool taken =
        pool.submit([self = shared_from_this(), request = std::move(request)]() mutable {
          serveOnWorker(std::move(self), request);
        });
    if (!taken) {
      server_.handlerFinished();
      writePlainAndClose(503, "503 Service Unavailable");
    }
  }

  // Runs the handler; the answer goes back to the I/O thread when the handler gives it, which
  // may be after serve has returned.
  static void serveOnWorker(std::shared_ptr<Connection> self, const ApiRequest& request) {
    HttpServer::Impl& server = self->server_;
    ApiResponse response;
    response.setSender([self, &server](ApiResponse answer) mutable {
      // The sender gives up its reference with the post, so the connection always ends on the
      // I/O thread.
      auto executor = self->stream_.get_executor();
      asio::post(executor, [self = std::move(self), answer = std::move(answer)]() mutable {
        self->writeResponse(std::move(answer));
      });
      server.handlerFinished();
    });
    self.reset();
    try {
      server.handler.serve(request, response);
    } catch (const std::exception&) {
      ApiResponse failed;
      failed.status = 500;
      failed.headers.set("Content-Type", "text/plain; charset=utf-8");
      failed.body = "500 Internal Server Error\n";
      failed.setSender(response.takeSender());
      response = std::move(failed);
    }
    if (ApiResponse::Sender send = response.takeSender()) send(std::move(response));
  }

  void writeResponse(ApiResponse response) {
    reply_.emplace();
    auto& reply = *reply_;
    reply.version(version_ == 10 ? 10 : 11);
    reply.result(static_cast<unsigned>(response.status));
    for (const auto& [name, value] : response.headers.fields()) {
      reply.insert(name, withoutLineBreaks(value));
    }
    const bool bodyAllowed =
        response.status >= 200 && response.status != 204 && response.status != 304;
    if (bodyAllowed) {
      reply.content_length(response.body.size());
      if (!head_) reply.body() = std::move(response.body);
    }
    reply.keep_alive(keepAlive_);
    stream_.expires_after(server_.limits.writeTimeout);
    http::async_write(
        stream_, reply,
        [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onWritten(ec); });
  }

  void onWritten(beast::error_code ec) {
    if (ec || reply_->need_eof()) return close();
    reply_.reset();
    waitForNextRequest();
  }

  void writePlainAndClose(unsigned status, const std::string& text) {
    reading_ = false;
    reply_.emplace();
    reply_->version(11);
    reply_->result(status);
    reply_->set(http::field::content_type, "text/plain; charset=utf-8");
    reply_->keep_alive(false);
    reply_->body() = text;
    reply_->prepare_payload();
    stream_.expires_after(server_.limits.writeTimeout);
    http::async_write(
        stream_, *reply_,
        [self = shared_from_this()](beast::error_code, std::size_t) { self->close(); });
  }

  void close() {
    reading_ = false;
    boost::system::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.close();
  }

  HttpServer::Impl& server_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::optional<http::response<http::empty_body>> continueReply_;
  std::optional<http::response<http::string_body>> reply_;
  std::list<Connection*>::iterator entry_;
  Clock::time_point waitingSince_;
  const bool foreign_;  // opened by another account: no handler runs for it
  bool reading_ = false;
  bool keepAlive_ = false;
  bool head_ = false;
  unsigned version_ = 11;
};

}  // namespace

HttpServer::Impl::~Impl() {
  // Handler threads post back into the I/O context and use the handler: wait for them.
  std::unique_lock lock(handlersMutex);
  handlersDone.wait(lock, [this] { return handlersRunning == 0; });
}

void HttpServer::Impl::handlerStarted() {
  std::lock_guard lock(handlersMutex);
  ++handlersRunning;
}

void HttpServer::Impl::handlerFinished() {
  std::lock_guard lock(handlersMutex);
  if (--handlersRunning == 0) handlersDone.notify_all();
}

void HttpServer::Impl::accept() {
  acceptor.async_accept([this](const boost::system::error_code& ec, tcp::socket socket) {
    onAccept(ec, std::move(socket));
  });
}

bool HttpServer::Impl::peerIsOurs(const tcp::socket& socket) {
  boost::system::error_code localError, peerError;
  const tcp::endpoint local = socket.local_endpoint(localError);
  const tcp::endpoint peer = socket.remote_endpoint(peerError);
  // A connection whose ends cannot be named cannot be traced to its owner.
  if (localError || peerError) return false;
  return ownerCheck->peerIsOurs(endpointOf(local), endpointOf(peer));
}

bool HttpServer::Impl::makeRoom() {
  if (connections.size() < limits.maxConnections) return true;
  Connection* oldest = nullptr;
  for (Connection* c : connections) {
    if (c->evictable() && (!oldest || c->waitingSince() < oldest->waitingSince())) oldest = c;
  }
  if (!oldest) return false;
  oldest->evict();
  return true;
}

void HttpServer::Impl::onAccept(const boost::system::error_code& ec, tcp::socket socket) {
  if (ec == asio::error::operation_aborted) return;
  if (ec) {
    if (!isTemporaryAcceptError(ec)) {
      failure = Error("accept tcp 127.0.0.1:" + std::to_string(port) + ": " + systemMessage(ec));
      ioc.stop();
      return;
    }
    acceptBackoff = std::min(std::max(acceptBackoff * 2, std::chrono::milliseconds(5)),
                             std::chrono::milliseconds(1000));
    acceptRetry.expires_after(acceptBackoff);
    acceptRetry.async_wait([this](const boost::system::error_code& e) {
      if (!e) accept();
    });
    return;
  }
  acceptBackoff = std::chrono::milliseconds(0);
  if (makeRoom()) {
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    const bool foreign = ownerCheck && !peerIsOurs(socket);
    std::make_shared<Connection>(*this, std::move(socket), foreign)->start();
  }
  accept();
}

HttpServer::HttpServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpServer::~HttpServer() = default;

Result<std::unique_ptr<HttpServer>> HttpServer::listen(int64_t port, HttpHandler& handler,
                                                       HttpServerLimits limits) {
  if (port < 0 || port > 65535) {
    return fail("listen tcp: address " + std::to_string(port) + ": invalid port");
  }
  const std::string address = "127.0.0.1:" + std::to_string(port);
  auto impl = std::make_unique<Impl>(handler, limits);
  tcp::acceptor& acceptor = impl->acceptor;
  boost::system::error_code ec;
  acceptor.open(tcp::v4(), ec);
  if (ec) return fail("listen tcp " + address + ": socket: " + systemMessage(ec));
  prepareListeningSocket(acceptor.native_handle());
  acceptor.bind(tcp::endpoint(asio::ip::address_v4::loopback(), static_cast<uint16_t>(port)), ec);
  if (ec) return fail("listen tcp " + address + ": bind: " + systemMessage(ec));
  acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail("listen tcp " + address + ": listen: " + systemMessage(ec));
  impl->port = acceptor.local_endpoint(ec).port();
  return std::unique_ptr<HttpServer>(new HttpServer(std::move(impl)));
}

uint16_t HttpServer::port() const { return impl_->port; }

TcpEndpoint HttpServer::endpoint() const {
  boost::system::error_code ignored;
  return endpointOf(impl_->acceptor.local_endpoint(ignored));
}

void HttpServer::refuseOtherAccounts(std::unique_ptr<PeerOwnerCheck> check) {
  impl_->ownerCheck = std::move(check);
}

Result<void> HttpServer::run() {
  impl_->accept();
  impl_->ioc.run();
  if (impl_->failure) return fail(*impl_->failure);
  return fail("http: Server closed");
}

void HttpServer::stop() { impl_->ioc.stop(); }

std::size_t HttpServer::workers() const {
  return impl_->quickPool.workers() + impl_->slowPool.workers();
}

}  // namespace norvane
