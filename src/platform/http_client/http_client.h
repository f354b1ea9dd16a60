#pragma once

#include <chrono>
#include <string>

#include "core/error.h"
#include "net/http_request.h"
#include "platform/websocket/websocket.h"

namespace norvane {

struct HttpResponse {
  int status = 0;
  std::string body;
};

// Sends a request with the usual client defaults: proxies from the environment, 30 seconds to
// connect, 10 seconds for a TLS handshake, certificates verified against the system's roots,
// redirects followed in the standard way up to 10, and the whole exchange bounded by `overall`.
// An error means no response arrived (a transport failure).
Result<HttpResponse> sendHttpRequest(const HttpRequest& request,
                                     std::chrono::seconds overall = std::chrono::seconds(60));

// How enrollment talks to the control plane: sendHttpRequest in the shipped program.
class HttpClient {
 public:
  virtual ~HttpClient() = default;
  virtual Result<HttpResponse> send(const HttpRequest& request) = 0;
};

class SystemHttpClient final : public HttpClient {
 public:
  Result<HttpResponse> send(const HttpRequest& request) override {
    return sendHttpRequest(request);
  }
};

}  // namespace norvane
