#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include "net_test_support.h"
#include "platform/http_client/http_client.h"
#include "platform/websocket/websocket.h"

namespace norvane {
namespace {

using test::tcp;
namespace http = test::http;
using Request = http::request<http::string_body>;

// "127.1" reaches 127.0.0.1 through the proxy's resolver, yet is a name and not a loopback
// address to the client, so the client must take the proxy.
constexpr const char* kProxiedHost = "127.1";

// One real proxy process per test, listening on 127.0.0.1 and requiring user "agent" with
// password "s3cret".
class ProxyFixture : public ::testing::Test {
 protected:
  void startTinyproxy() {
    proxyPort_ = test::freePort();
    const auto config = dir_.path() / "tinyproxy.conf";
    std::ofstream(config) << "Port " << proxyPort_ << "\nListen 127.0.0.1\nTimeout 30\n"
                          << "MaxClients 20\nAllow 127.0.0.1\nBasicAuth agent s3cret\n"
                          << "LogLevel Critical\n";
    proxy_.emplace(std::vector<std::string>{"tinyproxy", "-d", "-c", config.string()});
    ASSERT_TRUE(test::waitForListener(proxyPort_)) << "tinyproxy did not start";
  }

  void startMicrosocks() {
    proxyPort_ = test::freePort();
    proxy_.emplace(std::vector<std::string>{"microsocks", "-i", "127.0.0.1", "-p",
                                            std::to_string(proxyPort_), "-u", "agent", "-P",
                                            "s3cret"});
    ASSERT_TRUE(test::waitForListener(proxyPort_)) << "microsocks did not start";
  }

  std::string proxyUrl(const std::string& scheme, const std::string& userInfo) const {
    return scheme + "://" + userInfo + "127.0.0.1:" + std::to_string(proxyPort_);
  }

  test::TempDir dir_;
  std::uint16_t proxyPort_ = 0;
  std::optional<test::ChildProcess> proxy_;
};

// A WebSocket server that records the opening request and sends one message.
struct WebSocketServer {
  std::promise<Request> request;
  test::ScriptedServer server{[this](tcp::socket& socket) {
    request.set_value(test::acceptUpgrade(socket));
    test::writeFrame(socket, {true, 1, "through the proxy"});
    char byte;
    boost::system::error_code ec;
    while (!ec) socket.read_some(boost::asio::buffer(&byte, 1), ec);
  }};

  std::string url() const {
    return std::string("ws://") + kProxiedHost + ":" + std::to_string(server.port()) + "/ws/agent";
  }
};

void expectStreamWorks(WebSocketServer& target) {
  auto connection = dialWebSocket(target.url(), {{"Authorization", "Bearer t"}});
  ASSERT_TRUE(connection) << connection.error().message();
  auto message = (*connection)->readMessage();
  ASSERT_TRUE(message) << message.error().message();
  EXPECT_EQ(*message, "through the proxy");
  const Request request = target.request.get_future().get();
  EXPECT_EQ(request["Authorization"], "Bearer t");
  EXPECT_EQ(request["Host"],
            std::string(kProxiedHost) + ":" + std::to_string(target.server.port()));
  (*connection)->close();
}

TEST_F(ProxyFixture, WebSocketThroughAnHttpProxyWithBasicCredentials) {
  startTinyproxy();
  WebSocketServer target;
  {
    test::ScopedEnv proxy("HTTP_PROXY", proxyUrl("http", "agent:s3cret@"));
    expectStreamWorks(target);
  }
  test::ScopedEnv proxy("HTTP_PROXY", proxyUrl("http", "agent:wrong@"));
  auto refused = dialWebSocket(target.url(), {});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find("proxy CONNECT: 40"), std::string::npos)
      << refused.error().message();
  EXPECT_EQ(refused.error().message().find("wrong"), std::string::npos);
}

TEST_F(ProxyFixture, WebSocketThroughASocks5ProxyWithCredentials) {
  startMicrosocks();
  WebSocketServer target;
  {
    test::ScopedEnv proxy("http_proxy", proxyUrl("socks5", "agent:s3cret@"));
    expectStreamWorks(target);
  }
  test::ScopedEnv proxy("http_proxy", proxyUrl("socks5", "agent:wrong@"));
  auto refused = dialWebSocket(target.url(), {});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find("authentication failed"), std::string::npos)
      << refused.error().message();
}

TEST_F(ProxyFixture, LoopbackTargetsAndNoProxyBypassTheProxy) {
  startTinyproxy();
  WebSocketServer direct;
  test::ScopedEnv proxy("HTTP_PROXY", proxyUrl("http", ""));  // would answer 407
  auto loopback =
      dialWebSocket("ws://127.0.0.1:" + std::to_string(direct.server.port()) + "/ws/agent", {});
  EXPECT_TRUE(loopback) << loopback.error().message();
  if (loopback) (*loopback)->close();

  WebSocketServer listed;
  test::ScopedEnv noProxy("NO_PROXY", "example.com, 127.1");
  auto bypassed = dialWebSocket(listed.url(), {});
  EXPECT_TRUE(bypassed) << bypassed.error().message();
  if (bypassed) (*bypassed)->close();
}

TEST_F(ProxyFixture, UnsupportedProxySchemesFailTheDial) {
  WebSocketServer target;
  test::ScopedEnv proxy("HTTP_PROXY", "socks4://127.0.0.1:1");
  auto connection = dialWebSocket(target.url(), {});
  ASSERT_FALSE(connection);
  EXPECT_NE(connection.error().message().find("socks4"), std::string::npos)
      << connection.error().message();
  EXPECT_FALSE(sendHttpRequest({"GET", "http://127.1:1/", {}, ""}));
}

class RecordingHttpServer {
 public:
  RecordingHttpServer()
      : server_([this](tcp::socket& socket) {
          request_.set_value(test::readRequest(socket));
          http::response<http::string_body> response{http::status::ok, 11};
          response.body() = "proxied answer";
          test::writeResponse(socket, std::move(response));
        }) {}

  std::string url(const std::string& path) const {
    return std::string("http://") + kProxiedHost + ":" + std::to_string(server_.port()) + path;
  }
  Request request() { return request_.get_future().get(); }

 private:
  std::promise<Request> request_;
  test::ScriptedServer server_;
};

TEST_F(ProxyFixture, HttpRequestsGoThroughTheHttpProxyInAbsoluteForm) {
  startTinyproxy();
  RecordingHttpServer target;
  test::ScopedEnv proxy("HTTP_PROXY", proxyUrl("http", "agent:s3cret@"));
  auto response = sendHttpRequest({"POST", target.url("/api?q=1"), {}, "body"});
  ASSERT_TRUE(response) << response.error().message();
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, "proxied answer");
  const Request seen = target.request();
  EXPECT_EQ(seen.target(), "/api?q=1");
  EXPECT_EQ(seen.body(), "body");
  EXPECT_NE(std::string(seen["Via"]).find("tinyproxy"), std::string::npos)
      << "the request did not pass the proxy";
}

TEST_F(ProxyFixture, HttpRequestsGoThroughASocks5Proxy) {
  startMicrosocks();
  RecordingHttpServer target;
  test::ScopedEnv proxy("HTTP_PROXY", proxyUrl("socks5", "agent:s3cret@"));
  auto response = sendHttpRequest({"GET", target.url("/via-socks"), {}, ""});
  ASSERT_TRUE(response) << response.error().message();
  EXPECT_EQ(response->body, "proxied answer");
  EXPECT_EQ(target.request().target(), "/via-socks");
}

TEST_F(ProxyFixture, HttpsRequestsTunnelThroughTheHttpProxy) {
  startTinyproxy();
  const auto pki = test::makeTestPki(dir_.path(), std::string("DNS:") + kProxiedHost);
  auto context = test::serverTlsContext(pki);
  test::ScopedEnv trust("SSL_CERT_FILE", pki.caCertificate.string());
  test::ScriptedServer target([&](tcp::socket& socket) {
    boost::asio::ssl::stream<tcp::socket&> tls(socket, context);
    tls.handshake(boost::asio::ssl::stream_base::server);
    boost::beast::flat_buffer buffer;
    Request request;
    http::read(tls, buffer, request);
    http::response<http::string_body> response{http::status::ok, 11};
    response.body() = "tunnelled " + std::string(request.target());
    response.prepare_payload();
    http::write(tls, response);
  });
  test::ScopedEnv proxy("HTTPS_PROXY", proxyUrl("http", "agent:s3cret@"));
  test::ScopedEnv unused("HTTP_PROXY", "http://127.0.0.1:1");  // only HTTPS_PROXY applies

  auto response = sendHttpRequest(
      {"GET",
       std::string("https://") + kProxiedHost + ":" + std::to_string(target.port()) + "/s",
       {},
       ""});
  ASSERT_TRUE(response) << response.error().message();
  EXPECT_EQ(response->body, "tunnelled /s");
}

}  // namespace
}  // namespace norvane
