// A loopback HTTP server for tests: answers each request with the next scripted reply and
// records what it received.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace norvane::testing {

struct ScriptedReply {
  int status = 200;
  std::string body;
};

struct ReceivedRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;

  std::string header(const std::string& lowerCaseName) const;
};

class ScriptedHttpServer {
 public:
  explicit ScriptedHttpServer(std::vector<ScriptedReply> replies);
  ~ScriptedHttpServer();

  // "http://127.0.0.1:<port>"
  std::string url() const;
  std::vector<ReceivedRequest> requests() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
  std::thread thread_;
};

// A loopback port on which nothing listens (bound once, then released).
int unusedLoopbackPort();

}  // namespace norvane::testing
