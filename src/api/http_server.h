#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "api/http_types.h"
#include "core/error.h"
#include "net/peer_owner_check.h"

namespace norvane {

// Bounds that keep slow or idle connections from crowding out the dashboard.
struct HttpServerLimits {
  // From a connection's first byte, or the first byte of a request on a kept-alive connection,
  // until the whole request has been read.
  std::chrono::milliseconds requestReadTimeout{10000};
  // How long a kept-alive connection may wait for its next request.
  std::chrono::milliseconds idleTimeout{60000};
  // How long writing one answer may take.
  std::chrono::milliseconds writeTimeout{30000};
  // Open connections at most. At the limit, a new connection takes the place of the one that
  // has waited longest for a request; when every connection is busy in a handler it is closed.
  std::size_t maxConnections = 256;
  // Handlers run on two small pools of threads, so that slow ones (an enrollment may wait a
  // minute for the control plane) never hold up the quick ones (the status, the page).
  // slowRequest tells them apart; without it every request is quick.
  std::function<bool(const ApiRequest&)> slowRequest;
  std::size_t quickWorkers = 3;
  std::size_t slowWorkers = 4;
  // Slow requests that may wait for a thread. One more is answered 503 at once, so that slow
  // requests never hold every connection.
  std::size_t slowWaiting = 28;
  // A thread that finds no request for this long ends: at rest the server holds none.
  std::chrono::milliseconds workerIdleTime{5000};
};

// A plain-HTTP/1.1 server on 127.0.0.1. Reading and writing run on one I/O thread; handlers run
// on the worker threads of the request's pool (see HttpServerLimits).
class HttpServer {
 public:
  // Binds and listens; fails like "listen tcp 127.0.0.1:8081: bind: address already in use".
  static Result<std::unique_ptr<HttpServer>> listen(int64_t port, HttpHandler& handler,
                                                    HttpServerLimits limits = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  uint16_t port() const;
  // The listening socket's address and port.
  TcpEndpoint endpoint() const;
  // From now on a connection opened by another account than ours gets only the error reply
  // 403 "Forbidden: this client belongs to another user", for every request on it, and no
  // handler runs. Decided once per connection, before its first request is read. Call it
  // before run().
  void refuseOtherAccounts(std::unique_ptr<PeerOwnerCheck> check);
  // Serves on the calling thread until stop() or a failure to accept; the error tells which.
  Result<void> run();
  // Ends run(); safe from any thread.
  void stop();
  // Handler threads that run now.
  std::size_t workers() const;

  struct Impl;

 private:
  explicit HttpServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace norvane
