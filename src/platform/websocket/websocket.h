#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"
#include "net/http_request.h"

namespace norvane {

// An open control stream (RFC 6455 client side).
class StreamConnection {
 public:
  virtual ~StreamConnection() = default;

  // Blocks until the next whole message (text or binary, fragments joined) and returns its
  // bytes. Pings are answered with pongs carrying the same data; a close frame is answered with
  // a close frame carrying the same code, after which the read fails naming the code.
  virtual Result<std::string> readMessage() = 0;

  // Closes the network connection underneath without a close frame. Safe to call from any
  // thread, also while another thread blocks in readMessage, and more than once.
  virtual void close() = 0;
};

// Performs the opening handshake (proxies from the environment, TLS verified against the
// system's roots for "wss", the whole dial bounded by 45 seconds).
Result<std::shared_ptr<StreamConnection>> dialWebSocket(const std::string& url,
                                                        const HttpHeaders& headers);

// dialWebSocket with the bound on the whole dial given, so that tests need not wait 45 seconds.
Result<std::shared_ptr<StreamConnection>> dialWebSocketWithin(const std::string& url,
                                                              const HttpHeaders& headers,
                                                              std::chrono::milliseconds limit);

// How the agent dials its control stream: dialWebSocket in the shipped program.
class StreamDialer {
 public:
  virtual ~StreamDialer() = default;
  virtual Result<std::shared_ptr<StreamConnection>> dial(const std::string& url,
                                                         const HttpHeaders& headers) = 0;
};

class SystemStreamDialer final : public StreamDialer {
 public:
  Result<std::shared_ptr<StreamConnection>> dial(const std::string& url,
                                                 const HttpHeaders& headers) override {
    return dialWebSocket(url, headers);
  }
};

}  // namespace norvane
