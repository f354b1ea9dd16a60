#pragma once

#include <boost/asio/any_completion_handler.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket/teardown.hpp>
#include <memory>

namespace devcp {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

// The public port's byte stream, plain TCP or TLS over TCP, behind one type: the HTTP and
// WebSocket code is then compiled once instead of once per transport, which halves the build.
class AnyStream {
 public:
  using executor_type = asio::any_io_executor;
  using IoHandler = asio::any_completion_handler<void(boost::system::error_code, std::size_t)>;
  using TeardownHandler = asio::any_completion_handler<void(boost::system::error_code)>;

  template <class Stream>
  explicit AnyStream(Stream stream) : impl_(std::make_unique<Model<Stream>>(std::move(stream))) {}

  executor_type get_executor() { return impl_->tcp().get_executor(); }
  beast::tcp_stream& tcp() { return impl_->tcp(); }

  // Reading or writing less than offered is allowed, so only the first buffer is passed on.
  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    return asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [](IoHandler handler, Concept* impl, asio::mutable_buffer buffer) {
          impl->readSome(buffer, std::move(handler));
        },
        token, impl_.get(), first<asio::mutable_buffer>(buffers));
  }

  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    return asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [](IoHandler handler, Concept* impl, asio::const_buffer buffer) {
          impl->writeSome(buffer, std::move(handler));
        },
        token, impl_.get(), first<asio::const_buffer>(buffers));
  }

  // Found by Beast's WebSocket code through argument-dependent lookup.
  friend void teardown(beast::role_type role, AnyStream& stream, boost::system::error_code& ec) {
    stream.impl_->teardown(role, ec);
  }

  friend void beast_close_socket(AnyStream& stream) {
    boost::system::error_code ignored;
    stream.tcp().socket().close(ignored);
  }

  template <class Handler>
  friend void async_teardown(beast::role_type role, AnyStream& stream, Handler&& handler) {
    stream.impl_->asyncTeardown(role, TeardownHandler(std::forward<Handler>(handler)));
  }

 private:
  struct Concept {
    virtual ~Concept() = default;
    virtual beast::tcp_stream& tcp() = 0;
    virtual void readSome(asio::mutable_buffer buffer, IoHandler handler) = 0;
    virtual void writeSome(asio::const_buffer buffer, IoHandler handler) = 0;
    virtual void teardown(beast::role_type role, boost::system::error_code& ec) = 0;
    virtual void asyncTeardown(beast::role_type role, TeardownHandler handler) = 0;
  };

  // Instantiated where a stream is wrapped, so the teardown overloads of that stream type (for
  // TLS, <boost/beast/websocket/ssl.hpp>) must be included there.
  template <class Stream>
  struct Model final : Concept {
    explicit Model(Stream s) : stream(std::move(s)) {}
    beast::tcp_stream& tcp() override { return beast::get_lowest_layer(stream); }
    void readSome(asio::mutable_buffer buffer, IoHandler handler) override {
      stream.async_read_some(buffer, onStream(std::move(handler)));
    }
    void writeSome(asio::const_buffer buffer, IoHandler handler) override {
      stream.async_write_some(buffer, onStream(std::move(handler)));
    }
    void teardown(beast::role_type role, boost::system::error_code& ec) override {
      using websocket::teardown;
      teardown(role, stream, ec);
    }
    void asyncTeardown(beast::role_type role, TeardownHandler handler) override {
      using websocket::async_teardown;
      async_teardown(role, stream, onStream(std::move(handler)));
    }
    // A type-erased handler has no usable executor of its own; everything runs on the stream's.
    template <class Handler>
    auto onStream(Handler handler) {
      return asio::bind_executor(stream.get_executor(), std::move(handler));
    }
    Stream stream;
  };

  template <class Buffer, class Sequence>
  static Buffer first(const Sequence& buffers) {
    for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers);
         ++it) {
      Buffer buffer(*it);
      if (buffer.size() != 0) return buffer;
    }
    return Buffer();
  }

  std::unique_ptr<Concept> impl_;
};

}  // namespace devcp
