#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/text.h"

namespace norvane {

// Header fields in the order they were added; names are compared without regard to case.
class ApiHeaders {
 public:
  // The value of the first field of that name, or nullptr.
  const std::string* find(std::string_view name) const;
  // The value of the first field of that name, or empty.
  std::string get(std::string_view name) const;
  // Replaces every field of that name with one field holding the value.
  void set(std::string_view name, std::string value);
  void add(std::string_view name, std::string value);
  void remove(std::string_view name);

  const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

// One request as read from the connection.
struct ApiRequest {
  std::string method;
  std::string target;  // as sent on the request line: the path and an optional query
  ApiHeaders headers;
  std::string body;
  uint16_t localPort = 0;  // the port the connection was accepted on
  // Set by the router from the target: the percent-decoded path and the raw query.
  std::string path;
  std::string rawQuery;
};

struct ApiResponse {
  int status = 200;
  ApiHeaders headers;
  std::string body;

  using Sender = std::function<void(ApiResponse)>;
  // A handler that waits for work which other requests share need not hold a thread for it: it
  // takes the sender, returns, and calls the sender once with its answer, from any thread. The
  // server then sends nothing when serve returns. Empty where serve must answer before it
  // returns.
  Sender takeSender() { return std::exchange(sender_, nullptr); }
  // For the server, before serve.
  void setSender(Sender sender) { sender_ = std::move(sender); }

 private:
  Sender sender_;
};

// Answers requests; serve runs on a worker thread of the server and may block (or answer later,
// see ApiResponse::takeSender).
class HttpHandler {
 public:
  virtual ~HttpHandler() = default;
  virtual void serve(const ApiRequest& request, ApiResponse& response) = 0;
};

}  // namespace norvane
