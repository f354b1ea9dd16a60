#pragma once

#include <string>
#include <utility>
#include <vector>

#include "api/http_types.h"

namespace norvane::testing {

inline ApiRequest makeRequest(std::string method, std::string target,
                              std::vector<std::pair<std::string, std::string>> headers = {},
                              std::string body = "") {
  ApiRequest r;
  r.method = std::move(method);
  r.target = std::move(target);
  for (auto& [n, v] : headers) r.headers.add(n, v);
  r.body = std::move(body);
  r.localPort = 8081;
  return r;
}

// Records the requests it gets and answers with a fixed text.
class RecordingHandler : public HttpHandler {
 public:
  explicit RecordingHandler(std::string answer = "ok") : answer_(std::move(answer)) {}
  void serve(const ApiRequest& request, ApiResponse& response) override {
    seen.push_back(request);
    response.body = answer_;
  }
  std::vector<ApiRequest> seen;

 private:
  std::string answer_;
};

}  // namespace norvane::testing
