// The WinHTTP WebSocket and HTTP clients against the scripted peer of test_winhttp.py, which
// passes its address in NORVANE_WINHTTP_PEER ("127.0.0.1:port") and checks its own records of
// what the client sent after this program has ended.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>

#include "platform/http_client/http_client.h"
#include "platform/websocket/websocket.h"

namespace norvane {
namespace {

using namespace std::chrono_literals;

std::string peer() {
  const char* p = std::getenv("NORVANE_WINHTTP_PEER");
  return p ? p : "";
}

class WinHttpPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (peer().empty()) GTEST_SKIP() << "NORVANE_WINHTTP_PEER is not set; run test_winhttp.py";
  }
  static std::string ws(const std::string& path) { return "ws://" + peer() + path; }
  static std::string http(const std::string& path) { return "http://" + peer() + path; }
};

TEST_F(WinHttpPeer, StreamDeliversWholeMessagesThenFailsNamingTheCloseCode) {
  auto conn = dialWebSocket(ws("/ws/agent?session=7"), {{"Authorization", "Bearer tok-123"}});
  ASSERT_TRUE(conn) << conn.error().message();

  std::string big(300 * 1024, 'x');
  struct Expected {
    const char* what;
    std::string bytes;
  } expected[] = {
      {"text sync", R"({"virtual_ip":"100.64.0.2","peers":[]})"},
      {"text in three fragments", "alpha-beta-gamma"},
      {"binary", std::string("\x00\x01{\"peers\":null}\xff", 17)},
      {"empty", ""},
      {"larger than one receive buffer", big},
  };
  for (const auto& e : expected) {
    auto message = (*conn)->readMessage();
    ASSERT_TRUE(message) << e.what << ": " << message.error().message();
    EXPECT_EQ(*message, e.bytes) << e.what;
  }
  auto end = (*conn)->readMessage();
  ASSERT_FALSE(end);
  EXPECT_EQ(end.error().message(), "websocket: close 4001: going away");
  (*conn)->close();
  (*conn)->close();  // a second close is harmless
}

// Run on its own by test_winhttp.py, because Wine 8's WinHTTP fails a receive on a ping.
TEST_F(WinHttpPeer, PingIsAnsweredAndTheReadGoesOn) {
  auto conn = dialWebSocket(ws("/ws/ping"), {});
  ASSERT_TRUE(conn) << conn.error().message();
  auto message = (*conn)->readMessage();
  ASSERT_TRUE(message) << message.error().message();
  EXPECT_EQ(*message, "after-ping");
  auto end = (*conn)->readMessage();
  ASSERT_FALSE(end);
  EXPECT_EQ(end.error().message(), "websocket: close 1000");
}

TEST_F(WinHttpPeer, RefusedUpgradeFailsTheDialNamingTheStatus) {
  auto conn = dialWebSocket(ws("/ws/refuse"), {{"Authorization", "Bearer wrong"}});
  ASSERT_FALSE(conn);
  EXPECT_NE(conn.error().message().find("403"), std::string::npos) << conn.error().message();
}

TEST_F(WinHttpPeer, DialErrorsBeforeAnyTraffic) {
  struct Case {
    std::string url;
    const char* fragment;
  } cases[] = {
      {"ws://user:secret@" + peer() + "/ws/count", "user information"},
      {"ftp://" + peer() + "/ws/count", "unsupported protocol scheme"},
      {"ws://" + peer() + "/ws/count", "invalid header"},  // header value with a line break
  };
  for (const auto& c : cases) {
    HttpHeaders headers{{"Authorization", "Bearer t"}};
    if (std::string(c.fragment) == "invalid header") headers = {{"X-A", "1\r\nX-B: 2"}};
    auto conn = dialWebSocket(c.url, headers);
    ASSERT_FALSE(conn) << c.url;
    EXPECT_NE(conn.error().message().find(c.fragment), std::string::npos)
        << c.url << ": " << conn.error().message();
  }
}

TEST_F(WinHttpPeer, DialToAClosedPortFails) {
  // The peer reserves a port that nothing listens on.
  const char* closed = std::getenv("NORVANE_WINHTTP_CLOSED_PORT");
  if (closed == nullptr) GTEST_SKIP() << "no closed port given";
  auto start = std::chrono::steady_clock::now();
  auto conn = dialWebSocket(std::string("ws://127.0.0.1:") + closed + "/ws/agent", {});
  ASSERT_FALSE(conn);
  EXPECT_NE(conn.error().message().find("websocket: dial"), std::string::npos)
      << conn.error().message();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST_F(WinHttpPeer, CloseFromAnotherThreadEndsABlockedRead) {
  auto conn = dialWebSocket(ws("/ws/silent"), {});
  ASSERT_TRUE(conn) << conn.error().message();
  auto reading = std::async(std::launch::async, [&] { return (*conn)->readMessage(); });
  ASSERT_EQ(reading.wait_for(500ms), std::future_status::timeout) << "the read did not block";
  auto closedAt = std::chrono::steady_clock::now();
  (*conn)->close();
  ASSERT_EQ(reading.wait_for(5s), std::future_status::ready) << "close did not wake the read";
  EXPECT_LT(std::chrono::steady_clock::now() - closedAt, 2s);
  auto result = reading.get();
  EXPECT_FALSE(result);
  auto again = (*conn)->readMessage();
  EXPECT_FALSE(again);
}

TEST_F(WinHttpPeer, PostReachesTheRegisterEndpoint) {
  auto response = sendHttpRequest({"POST",
                                   http("/api/v1/nodes/register"),
                                   {{"Content-Type", "application/json"}},
                                   R"({"name":"pc","os":"windows"})"});
  ASSERT_TRUE(response) << response.error().message();
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body,
            R"(POST /api/v1/nodes/register application/json {"name":"pc","os":"windows"})");
}

TEST_F(WinHttpPeer, NonSuccessStatusIsAResponseWithItsBody) {
  auto response = sendHttpRequest({"GET", http("/status/403"), {}, ""});
  ASSERT_TRUE(response) << response.error().message();
  EXPECT_EQ(response->status, 403);
  EXPECT_EQ(response->body, "  denied \n");
}

TEST_F(WinHttpPeer, RedirectsAreFollowedLikeGosClient) {
  // /redirect/<code>/<n>/... answers <code> with a relative Location n times, then /echo.
  struct Case {
    const char* path;
    const char* method;
    const char* expected;  // what /echo saw: method, path, content type, body
  } cases[] = {
      {"/redirect/302/3", "POST", "GET /echo - "},
      {"/redirect/301/1", "POST", "GET /echo - "},
      {"/redirect/303/2", "PUT", "GET /echo - "},
      {"/redirect/307/2", "POST", "POST /echo application/json {\"a\":1}"},
      {"/redirect/308/10", "POST", "POST /echo application/json {\"a\":1}"},
      {"/redirect/302/2?abs=1", "GET", "GET /echo - "},  // absolute-path Location
  };
  for (const auto& c : cases) {
    auto response = sendHttpRequest(
        {c.method, http(c.path), {{"Content-Type", "application/json"}}, "{\"a\":1}"});
    ASSERT_TRUE(response) << c.path << ": " << response.error().message();
    EXPECT_EQ(response->status, 200) << c.path;
    EXPECT_EQ(response->body, c.expected) << c.path;
  }
}

TEST_F(WinHttpPeer, EleventhRedirectFails) {
  auto response = sendHttpRequest({"GET", http("/redirect/302/11"), {}, ""});
  ASSERT_FALSE(response);
  EXPECT_NE(response.error().message().find("stopped after 10 redirects"), std::string::npos)
      << response.error().message();
}

TEST_F(WinHttpPeer, RedirectWithoutLocationIsTheAnswer) {
  auto response = sendHttpRequest({"GET", http("/status/302"), {}, ""});
  ASSERT_TRUE(response) << response.error().message();
  EXPECT_EQ(response->status, 302);
}

TEST_F(WinHttpPeer, OverallLimitEndsAnExchangeThatNeverAnswers) {
  auto start = std::chrono::steady_clock::now();
  auto response = sendHttpRequest({"GET", http("/hang"), {}, ""}, 2s);
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(response);
  EXPECT_NE(response.error().message().find("timed out"), std::string::npos)
      << response.error().message();
  EXPECT_GE(took, 1900ms);
  EXPECT_LT(took, 6s);
}

TEST_F(WinHttpPeer, ConnectionRefusedIsATransportError) {
  const char* closed = std::getenv("NORVANE_WINHTTP_CLOSED_PORT");
  if (closed == nullptr) GTEST_SKIP() << "no closed port given";
  auto response =
      sendHttpRequest({"POST", std::string("http://127.0.0.1:") + closed + "/api", {}, "{}"});
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().message().rfind("Post \"http://127.0.0.1:", 0), 0u)
      << response.error().message();
}

}  // namespace
}  // namespace norvane
