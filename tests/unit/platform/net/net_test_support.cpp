#include "net_test_support.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/sha.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

extern char** environ;

namespace norvane::test {

namespace beast = boost::beast;

ScriptedServer::ScriptedServer(Serve serve)
    : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
  port_ = acceptor_.local_endpoint().port();
  thread_ = std::thread([this, serve = std::move(serve)] {
    for (;;) {
      tcp::socket socket(io_);
      boost::system::error_code ec;
      acceptor_.accept(socket, ec);
      if (ec) return;
      ++accepted_;
      try {
        serve(socket);
      } catch (const std::exception&) {
        // The client went away mid-script; the test asserts on what the client saw.
      }
    }
  });
}

ScriptedServer::~ScriptedServer() {
  // shutdown(2) wakes the blocked accept without touching the acceptor object from here.
  ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
  thread_.join();
}

std::uint16_t freePort() {
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return acceptor.local_endpoint().port();
}

http::request<http::string_body> readRequest(tcp::socket& socket) {
  beast::flat_buffer buffer;
  http::request<http::string_body> request;
  http::read(socket, buffer, request);
  return request;
}

void writeResponse(tcp::socket& socket, http::response<http::string_body> response) {
  response.prepare_payload();
  http::write(socket, response);
}

namespace {

std::string base64(const unsigned char* bytes, std::size_t size) {
  std::string out(4 * ((size + 2) / 3) + 1, '\0');
  const int length =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes, static_cast<int>(size));
  out.resize(static_cast<std::size_t>(length));
  return out;
}

}  // namespace

http::request<http::string_body> acceptUpgrade(tcp::socket& socket) {
  auto request = readRequest(socket);
  const std::string key =
      std::string(request["Sec-WebSocket-Key"]) + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(key.data()), key.size(), digest);
  const std::string answer =
      "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
      "Connection: Upgrade\r\nSec-WebSocket-Accept: " +
      base64(digest, sizeof digest) + "\r\n\r\n";
  asio::write(socket, asio::buffer(answer));
  return request;
}

void writeFrame(tcp::socket& socket, const Frame& frame) {
  std::string header;
  header.push_back(static_cast<char>((frame.fin ? 0x80 : 0) | frame.opcode));
  const std::uint64_t size = frame.payload.size();
  if (size < 126) {
    header.push_back(static_cast<char>(size));
  } else if (size <= 0xffff) {
    header.push_back(126);
    for (int shift = 8; shift >= 0; shift -= 8) header.push_back(static_cast<char>(size >> shift));
  } else {
    header.push_back(127);
    for (int shift = 56; shift >= 0; shift -= 8) header.push_back(static_cast<char>(size >> shift));
  }
  asio::write(socket,
              std::vector<asio::const_buffer>{asio::buffer(header), asio::buffer(frame.payload)});
}

Frame readFrame(tcp::socket& socket) {
  unsigned char head[2];
  asio::read(socket, asio::buffer(head));
  Frame frame;
  frame.fin = (head[0] & 0x80) != 0;
  frame.opcode = head[0] & 0x0f;
  const bool masked = (head[1] & 0x80) != 0;
  std::uint64_t size = head[1] & 0x7f;
  if (size >= 126) {
    unsigned char extended[8];
    const std::size_t count = size == 126 ? 2 : 8;
    asio::read(socket, asio::buffer(extended, count));
    size = 0;
    for (std::size_t i = 0; i < count; ++i) size = (size << 8) | extended[i];
  }
  unsigned char mask[4] = {0, 0, 0, 0};
  if (masked) asio::read(socket, asio::buffer(mask));
  frame.payload.resize(size);
  asio::read(socket, asio::buffer(frame.payload));
  for (std::size_t i = 0; i < size; ++i) frame.payload[i] ^= static_cast<char>(mask[i % 4]);
  return frame;
}

std::string closePayload(std::uint16_t code, const std::string& reason) {
  std::string payload{static_cast<char>(code >> 8), static_cast<char>(code & 0xff)};
  return payload + reason;
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  // The proxies chat on standard output; the tests look at what the clients see instead.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  const int failed = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) throw std::runtime_error("cannot start " + argv[0]);
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

bool waitForListener(std::uint16_t port) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < until) {
    asio::io_context io;
    tcp::socket socket(io);
    boost::system::error_code ec;
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
    if (!ec) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TempDir::TempDir() {
  std::random_device random;
  path_ = std::filesystem::temp_directory_path() /
          ("norvane-net-" + std::to_string(::getpid()) + "-" + std::to_string(random()));
  std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

namespace {

void run(const std::string& command) {
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
    throw std::runtime_error("failed: " + command);
  }
}

}  // namespace

TestPki makeTestPki(const std::filesystem::path& dir, const std::string& subjectAltNames) {
  TestPki pki{dir / "ca.pem", dir / "server.pem", dir / "server.key"};
  const std::string d = dir.string();
  run("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=Norvane-Test-CA -keyout " + d +
      "/ca.key -out " + pki.caCertificate.string());
  run("openssl req -newkey rsa:2048 -nodes -subj /CN=test-server -keyout " +
      pki.serverKey.string() + " -out " + d + "/server.csr");
  std::ofstream(dir / "san.ext") << "subjectAltName=" << subjectAltNames << "\n";
  run("openssl x509 -req -days 2 -in " + d + "/server.csr -CA " + pki.caCertificate.string() +
      " -CAkey " + d + "/ca.key -CAcreateserial -extfile " + d + "/san.ext -out " +
      pki.serverCertificate.string());
  return pki;
}

asio::ssl::context serverTlsContext(const TestPki& pki) {
  asio::ssl::context context(asio::ssl::context::tls_server);
  context.use_certificate_chain_file(pki.serverCertificate.string());
  context.use_private_key_file(pki.serverKey.string(), asio::ssl::context::pem);
  return context;
}

ScopedEnv::ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
  if (const char* old = std::getenv(name_.c_str())) previous_ = old;
  ::setenv(name_.c_str(), value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
  if (previous_) {
    ::setenv(name_.c_str(), previous_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

}  // namespace norvane::test
