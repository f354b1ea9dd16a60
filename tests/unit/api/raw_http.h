#pragma once

// A small blocking HTTP/1.1 client over raw sockets, so the server tests can send exactly the
// bytes they mean, partial or malformed ones included.
#include <boost/asio.hpp>
#include <chrono>
#include <cstdint>
#include <string>

namespace norvane::testing {

struct RawResponse {
  int status = 0;
  std::string head;  // the status line and the header lines
  std::string body;
  bool closed = false;  // the server closed the connection instead of answering
};

class RawConnection {
 public:
  explicit RawConnection(uint16_t port) : socket_(io_) {
    socket_.connect({boost::asio::ip::address_v4::loopback(), port});
  }

  void send(const std::string& bytes) { boost::asio::write(socket_, boost::asio::buffer(bytes)); }

  // Reads one answer, with its body sized by Content-Length (none for HEAD requests).
  RawResponse read(bool head = false) {
    RawResponse r;
    boost::system::error_code ec;
    std::size_t end =
        boost::asio::read_until(socket_, boost::asio::dynamic_buffer(buffer_), "\r\n\r\n", ec);
    if (ec) {
      r.closed = true;
      return r;
    }
    r.head = buffer_.substr(0, end);
    buffer_.erase(0, end);
    r.status = std::stoi(r.head.substr(9, 3));
    std::size_t length = 0;
    std::string lower;
    for (char c : r.head) lower += char(std::tolower(static_cast<unsigned char>(c)));
    if (auto at = lower.find("\r\ncontent-length: "); at != std::string::npos && !head) {
      length = std::stoul(r.head.substr(at + 18));
    }
    if (buffer_.size() < length) {
      boost::asio::read(socket_, boost::asio::dynamic_buffer(buffer_),
                        boost::asio::transfer_exactly(length - buffer_.size()), ec);
    }
    r.body = buffer_.substr(0, length);
    buffer_.erase(0, length);
    return r;
  }

  // True when the server closes the connection; bytes it sends first are dropped.
  bool closedByServer() {
    boost::system::error_code ec;
    char byte;
    while (!ec) socket_.read_some(boost::asio::buffer(&byte, 1), ec);
    return ec == boost::asio::error::eof || ec == boost::asio::error::connection_reset;
  }

 private:
  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket socket_;
  std::string buffer_;
};

inline RawResponse exchange(uint16_t port, const std::string& request, bool head = false) {
  RawConnection c(port);
  c.send(request);
  return c.read(head);
}

}  // namespace norvane::testing
