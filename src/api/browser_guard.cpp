#include "api/browser_guard.h"

#include <string>

#include "api/replies.h"

namespace norvane {
namespace {

class LocalHostGuard : public HttpHandler {
 public:
  explicit LocalHostGuard(std::unique_ptr<HttpHandler> next) : next_(std::move(next)) {}
  void serve(const ApiRequest& request, ApiResponse& response) override {
    const std::string port = ":" + std::to_string(request.localPort);
    const std::string* host = request.headers.find("Host");
    if (!host || !(equalsIgnoringCase(*host, "127.0.0.1" + port) ||
                   equalsIgnoringCase(*host, "localhost" + port))) {
      return writeError(response, 403, "403 Forbidden: the Host header must name this computer");
    }
    next_->serve(request, response);
  }

 private:
  std::unique_ptr<HttpHandler> next_;
};

class SameOriginGuard : public HttpHandler {
 public:
  explicit SameOriginGuard(std::unique_ptr<HttpHandler> next) : next_(std::move(next)) {}
  void serve(const ApiRequest& request, ApiResponse& response) override {
    const std::string* site = request.headers.find("Sec-Fetch-Site");
    const std::string* origin = request.headers.find("Origin");
    const bool crossSite = site && !equalsIgnoringCase(*site, "same-origin");
    const bool foreignOrigin =
        origin && !equalsIgnoringCase(*origin, "http://" + request.headers.get("Host"));
    if (crossSite || foreignOrigin) {
      return writeError(response, 403, "403 Forbidden: cross-site request refused");
    }
    next_->serve(request, response);
  }

 private:
  std::unique_ptr<HttpHandler> next_;
};

// A header that is either missing or has the one value given.
bool absentOr(const ApiRequest& request, std::string_view name, std::string_view value) {
  const std::string* found = request.headers.find(name);
  return !found || equalsIgnoringCase(*found, value);
}

class TopLevelNavigationGuard : public HttpHandler {
 public:
  explicit TopLevelNavigationGuard(std::unique_ptr<HttpHandler> next) : next_(std::move(next)) {}
  void serve(const ApiRequest& request, ApiResponse& response) override {
    const std::string* site = request.headers.find("Sec-Fetch-Site");
    if (site && equalsIgnoringCase(*site, "none")) {
      return writeError(response, 403, "403 Forbidden: cross-site request refused");
    }
    if (!absentOr(request, "Sec-Fetch-Dest", "document") ||
        !absentOr(request, "Sec-Fetch-Mode", "navigate")) {
      return writeError(response, 403, "403 Forbidden: only a page navigation may come here");
    }
    next_->serve(request, response);
  }

 private:
  std::unique_ptr<HttpHandler> next_;
};

}  // namespace

std::unique_ptr<HttpHandler> requireLocalHost(std::unique_ptr<HttpHandler> handler) {
  return std::make_unique<LocalHostGuard>(std::move(handler));
}

std::unique_ptr<HttpHandler> requireSameOrigin(std::unique_ptr<HttpHandler> handler) {
  return std::make_unique<SameOriginGuard>(std::move(handler));
}

std::unique_ptr<HttpHandler> requireTopLevelNavigation(std::unique_ptr<HttpHandler> handler) {
  return std::make_unique<TopLevelNavigationGuard>(std::move(handler));
}

}  // namespace norvane
