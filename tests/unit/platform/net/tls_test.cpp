#include <gtest/gtest.h>

#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "net_test_support.h"
#include "platform/http_client/http_client.h"
#include "platform/websocket/websocket.h"

namespace norvane {
namespace {

namespace asio = test::asio;
namespace beast = boost::beast;
namespace http = test::http;
using test::tcp;
using TlsSocket = asio::ssl::stream<tcp::socket&>;

// A TLS server on 127.0.0.1 whose certificate comes from a CA that SSL_CERT_FILE names.
class TlsFixture : public ::testing::Test {
 protected:
  void useCertificateFor(const std::string& subjectAltNames) {
    pki_ = test::makeTestPki(dir_.path(), subjectAltNames);
    context_.emplace(test::serverTlsContext(pki_));
    trust_.emplace("SSL_CERT_FILE", pki_.caCertificate.string());
  }

  // Serves one WebSocket message or one HTTP answer per connection, after the TLS handshake.
  test::ScriptedServer::Serve serveWebSocket() {
    return [this](tcp::socket& socket) {
      TlsSocket tls(socket, *context_);
      tls.handshake(asio::ssl::stream_base::server);
      beast::websocket::stream<TlsSocket&> ws(tls);
      ws.accept();
      ws.write(asio::buffer(std::string("hello over tls")));
      beast::flat_buffer buffer;
      boost::system::error_code ec;
      ws.read(buffer, ec);  // until the client goes away
    };
  }
  test::ScriptedServer::Serve serveHttp() {
    return [this](tcp::socket& socket) {
      TlsSocket tls(socket, *context_);
      tls.handshake(asio::ssl::stream_base::server);
      beast::flat_buffer buffer;
      http::request<http::string_body> request;
      http::read(tls, buffer, request);
      http::response<http::string_body> response{http::status::ok, 11};
      response.body() = "secure " + std::string(request.target());
      response.prepare_payload();
      http::write(tls, response);
    };
  }

  test::TempDir dir_;
  test::TestPki pki_;
  std::optional<asio::ssl::context> context_;
  std::optional<test::ScopedEnv> trust_;
};

TEST_F(TlsFixture, WssAndHttpsVerifyTheServerAgainstTheTrustedRoots) {
  useCertificateFor("DNS:localhost,IP:127.0.0.1");
  test::ScriptedServer wsServer(serveWebSocket());
  test::ScriptedServer httpServer(serveHttp());

  for (const std::string host : {"localhost", "127.0.0.1"}) {
    auto connection =
        dialWebSocket("wss://" + host + ":" + std::to_string(wsServer.port()) + "/ws/agent", {});
    ASSERT_TRUE(connection) << host << ": " << connection.error().message();
    auto message = (*connection)->readMessage();
    ASSERT_TRUE(message) << message.error().message();
    EXPECT_EQ(*message, "hello over tls");
    (*connection)->close();

    auto response = sendHttpRequest(
        {"GET", "https://" + host + ":" + std::to_string(httpServer.port()) + "/x", {}, ""});
    ASSERT_TRUE(response) << host << ": " << response.error().message();
    EXPECT_EQ(response->body, "secure /x");
  }
}

TEST_F(TlsFixture, ACertificateForAnotherHostIsRejected) {
  useCertificateFor("DNS:other.example,IP:10.9.8.7");
  test::ScriptedServer wsServer(serveWebSocket());
  test::ScriptedServer httpServer(serveHttp());

  for (const std::string host : {"localhost", "127.0.0.1"}) {
    auto connection =
        dialWebSocket("wss://" + host + ":" + std::to_string(wsServer.port()) + "/ws/agent", {});
    ASSERT_FALSE(connection) << host;
    EXPECT_NE(connection.error().message().find("mismatch"), std::string::npos)
        << connection.error().message();

    auto response = sendHttpRequest(
        {"GET", "https://" + host + ":" + std::to_string(httpServer.port()) + "/", {}, ""});
    ASSERT_FALSE(response) << host;
    EXPECT_NE(response.error().message().find("mismatch"), std::string::npos)
        << response.error().message();
  }
}

TEST_F(TlsFixture, AnUntrustedCertificateIsRejected) {
  useCertificateFor("DNS:localhost");
  test::ScriptedServer wsServer(serveWebSocket());
  test::ScopedEnv elsewhere("SSL_CERT_FILE", (dir_.path() / "no-such-roots.pem").string());
  test::ScopedEnv noDir("SSL_CERT_DIR", dir_.path().string());
  auto connection =
      dialWebSocket("wss://localhost:" + std::to_string(wsServer.port()) + "/ws/agent", {});
  ASSERT_FALSE(connection);
  EXPECT_NE(connection.error().message().find("certificate"), std::string::npos)
      << connection.error().message();
}

}  // namespace
}  // namespace norvane
