#include "scripted_http_server.h"

#include <algorithm>
#include <boost/asio.hpp>
#include <cctype>
#include <chrono>

namespace norvane::testing {

namespace asio = boost::asio;
using asio::ip::tcp;

std::string ReceivedRequest::header(const std::string& lowerCaseName) const {
  for (const auto& [name, value] : headers)
    if (name == lowerCaseName) return value;
  return "";
}

struct ScriptedHttpServer::Impl {
  asio::io_context io;
  tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::address_v4::loopback(), 0)};
  std::vector<ScriptedReply> replies;
  mutable std::mutex mutex;
  std::vector<ReceivedRequest> received;
  std::atomic<bool> done{false};

  void serve() {
    serveAll();
    done = true;
  }

  void serveAll() {
    for (const ScriptedReply& reply : replies) {
      boost::system::error_code ec;
      tcp::socket socket(io);
      acceptor.accept(socket, ec);
      if (ec) return;
      ReceivedRequest request;
      if (!readRequest(socket, request)) continue;
      {
        std::lock_guard lock(mutex);
        received.push_back(std::move(request));
      }
      const std::string answer = "HTTP/1.1 " + std::to_string(reply.status) +
                                 " Scripted\r\nContent-Type: application/json\r\n"
                                 "Content-Length: " +
                                 std::to_string(reply.body.size()) +
                                 "\r\nConnection: close\r\n\r\n" + reply.body;
      asio::write(socket, asio::buffer(answer), ec);
      socket.shutdown(tcp::socket::shutdown_both, ec);
    }
  }

  static bool readRequest(tcp::socket& socket, ReceivedRequest& request) {
    boost::system::error_code ec;
    std::string data;
    const std::size_t headEnd =
        asio::read_until(socket, asio::dynamic_buffer(data), "\r\n\r\n", ec);
    if (ec) return false;
    std::string head = data.substr(0, headEnd);
    std::string rest = data.substr(headEnd);

    std::size_t lineEnd = head.find("\r\n");
    const std::string requestLine = head.substr(0, lineEnd);
    const std::size_t sp1 = requestLine.find(' ');
    const std::size_t sp2 = requestLine.find(' ', sp1 + 1);
    request.method = requestLine.substr(0, sp1);
    request.target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
    std::size_t contentLength = 0;
    for (std::size_t pos = lineEnd + 2; pos < head.size();) {
      const std::size_t end = head.find("\r\n", pos);
      const std::string line = head.substr(pos, end - pos);
      pos = end + 2;
      const std::size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string name = line.substr(0, colon);
      std::transform(name.begin(), name.end(), name.begin(),
                     [](unsigned char c) { return char(std::tolower(c)); });
      std::string value = line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(' '));
      if (name == "content-length") contentLength = std::stoul(value);
      request.headers.emplace_back(std::move(name), std::move(value));
    }
    if (rest.size() < contentLength) {
      const std::size_t missing = contentLength - rest.size();
      std::string more(missing, '\0');
      asio::read(socket, asio::buffer(more), ec);
      if (ec) return false;
      rest += more;
    }
    request.body = rest.substr(0, contentLength);
    return true;
  }
};

ScriptedHttpServer::ScriptedHttpServer(std::vector<ScriptedReply> replies)
    : impl_(std::make_unique<Impl>()) {
  impl_->replies = std::move(replies);
  port_ = impl_->acceptor.local_endpoint().port();
  thread_ = std::thread([this] { impl_->serve(); });
}

ScriptedHttpServer::~ScriptedHttpServer() {
  // Replies the test did not use are drained by empty connections, so the server thread ends
  // without the acceptor being closed under it.
  while (!impl_->done) {
    boost::system::error_code ec;
    asio::io_context io;
    tcp::socket poke(io);
    poke.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port_), ec);
    poke.close(ec);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  thread_.join();
}

std::string ScriptedHttpServer::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<ReceivedRequest> ScriptedHttpServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->received;
}

int unusedLoopbackPort() {
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  return acceptor.local_endpoint().port();
}

}  // namespace norvane::testing
