#pragma once

// Small servers and helpers for the network client tests: everything listens on 127.0.0.1.

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

namespace norvane::test {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

// Accepts connections on 127.0.0.1 on a thread of its own and hands each to `serve`, one after
// another, until destroyed.
class ScriptedServer {
 public:
  using Serve = std::function<void(tcp::socket&)>;
  explicit ScriptedServer(Serve serve);
  ~ScriptedServer();

  std::uint16_t port() const { return port_; }
  int accepted() const { return accepted_; }

 private:
  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  std::atomic<int> accepted_{0};
  std::thread thread_;
};

// A port on 127.0.0.1 that was free a moment ago, for servers started as processes.
std::uint16_t freePort();

// Reads one HTTP request from the socket.
http::request<http::string_body> readRequest(tcp::socket& socket);
void writeResponse(tcp::socket& socket, http::response<http::string_body> response);

// The server side of the opening handshake: reads the request, answers 101 and returns the
// request. Frames are then exchanged with the functions below.
http::request<http::string_body> acceptUpgrade(tcp::socket& socket);

struct Frame {
  bool fin = true;
  int opcode = 0;
  std::string payload;
};
void writeFrame(tcp::socket& socket, const Frame& frame);  // unmasked, as a server sends
Frame readFrame(tcp::socket& socket);                      // unmasks the client's frame
std::string closePayload(std::uint16_t code, const std::string& reason);

// Runs a program with arguments (looked up on PATH) and kills it, by its PID, when destroyed.
class ChildProcess {
 public:
  explicit ChildProcess(const std::vector<std::string>& argv);
  ~ChildProcess();
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// Waits until something accepts connections on 127.0.0.1:port.
bool waitForListener(std::uint16_t port);

// A temporary folder removed when destroyed.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A test CA and a server certificate signed by it for the given subject alternative names
// (e.g. "DNS:localhost,IP:127.0.0.1"), made with the openssl tool.
struct TestPki {
  std::filesystem::path caCertificate;
  std::filesystem::path serverCertificate;
  std::filesystem::path serverKey;
};
TestPki makeTestPki(const std::filesystem::path& dir, const std::string& subjectAltNames);
asio::ssl::context serverTlsContext(const TestPki& pki);

// Sets an environment variable for the life of the object and restores it afterwards.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::string& value);
  ~ScopedEnv();

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

}  // namespace norvane::test
