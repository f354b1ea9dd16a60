// The WinHTTP WebSocket and HTTP clients against the scripted peer of test_winhttp.py, which
// passes its address in NORVANE_WINHTTP_PEER ("127.0.0.1:port") and checks its own records of
// what the client sent after this program has ended.

#include <windows.h>
// <wincrypt.h> needs the types of <windows.h>.
#include <wincrypt.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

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

TEST_F(WinHttpPeer, CloseFrameWithoutACodeIsNamedAs1005) {
  auto conn = dialWebSocket(ws("/ws/close-empty"), {});
  ASSERT_TRUE(conn) << conn.error().message();
  auto end = (*conn)->readMessage();
  ASSERT_FALSE(end);
  EXPECT_EQ(end.error().message(), "websocket: close 1005");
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
  EXPECT_EQ(response.error().message(),
            "Get \"" + http("/echo") + "\": stopped after 10 redirects");
}

TEST_F(WinHttpPeer, RedirectsKeepCredentialsOnlyOnTheSameHost) {
  struct Case {
    const char* path;
    const char* expected;
  } cases[] = {
      {"/same/307", "auth=Bearer x"},
      {"/same/302", "auth=Bearer x"},
      {"/cross/307", "auth=-"},
      {"/cross/302", "auth=-"},
  };
  for (const auto& c : cases) {
    auto response = sendHttpRequest({"GET", http(c.path), {{"Authorization", "Bearer x"}}, ""});
    ASSERT_TRUE(response) << c.path << ": " << response.error().message();
    EXPECT_EQ(response->body, c.expected) << c.path;
  }
}

TEST_F(WinHttpPeer, UserInformationInTheUrlBecomesBasicCredentials) {
  auto response = sendHttpRequest({"GET", "http://agent:s3cret@" + peer() + "/headers", {}, ""});
  ASSERT_TRUE(response) << response.error().message();
  EXPECT_EQ(response->body, "auth=Basic YWdlbnQ6czNjcmV0");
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

// Adds a test CA (a DER file) to the current user's root store; Wine takes it without the
// confirmation that Windows asks for.
bool trustTestCa(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::string der((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (der.empty()) return false;
  HCERTSTORE root =
      CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
  if (root == nullptr) return false;
  BOOL added = CertAddEncodedCertificateToStore(
      root, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
      static_cast<DWORD>(der.size()), CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
  CertCloseStore(root, 0);
  return added;
}

// Proxy cases: test_winhttp.py runs a recording proxy (NORVANE_WINHTTP_PROXY, "127.0.0.1:port")
// that sends every request to the same port on 127.0.0.1 whatever host it names, so "peer.test"
// reaches the peers only through it.
class WinHttpProxy : public WinHttpPeer {
 protected:
  void SetUp() override {
    WinHttpPeer::SetUp();
    if (IsSkipped()) return;
    if (proxy().empty()) GTEST_SKIP() << "NORVANE_WINHTTP_PROXY is not set; run test_winhttp.py";
  }
  void TearDown() override { useProxy(""); }

  static std::string proxy() {
    const char* p = std::getenv("NORVANE_WINHTTP_PROXY");
    return p ? p : "";
  }
  static void useProxy(const std::string& url) {
    // An empty value removes the variable.
    _putenv_s("HTTP_PROXY", url.c_str());
    _putenv_s("HTTPS_PROXY", url.c_str());
  }
  static std::string viaProxy(const std::string& scheme, const std::string& path) {
    return scheme + "://peer.test:" + peer().substr(peer().find(':') + 1) + path;
  }
};

TEST_F(WinHttpProxy, RequestsGoThroughAnHttpProxyWithItsBasicCredentials) {
  useProxy("http://agent:pa%3Ass@" + proxy());
  auto response = sendHttpRequest(
      {"POST", viaProxy("http", "/echo"), {{"Content-Type", "application/json"}}, "{}"});
  ASSERT_TRUE(response) << response.error().message();
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, "POST /echo application/json {}");

  auto conn = dialWebSocket(viaProxy("ws", "/ws/proxied"), {{"Authorization", "Bearer t"}});
  ASSERT_TRUE(conn) << conn.error().message();
  auto message = (*conn)->readMessage();
  ASSERT_TRUE(message) << message.error().message();
  EXPECT_EQ(*message, "via-proxy");
}

// A wss stream through a proxy: without credentials (NORVANE_WINHTTP_OPEN_PROXY) and, run on
// its own by test_winhttp.py because Wine 8 ignores a 407 answer to CONNECT, with them.
void dialThroughProxy(const std::string& proxyUrl) {
  // The TLS peer's certificate also names peer.test.
  const char* ca = std::getenv("NORVANE_WINHTTP_TEST_CA");
  const char* tlsPeer = std::getenv("NORVANE_WINHTTP_TLS_PEER");
  if (ca == nullptr || tlsPeer == nullptr) GTEST_SKIP() << "no TLS peer given";
  ASSERT_TRUE(trustTestCa(ca));
  _putenv_s("HTTPS_PROXY", proxyUrl.c_str());
  std::string tlsPort = std::string(tlsPeer).substr(std::string(tlsPeer).find(':') + 1);
  const std::string url = "wss://peer.test:" + tlsPort + "/ws/proxied";
  auto conn = dialWebSocket(url, {{"Authorization", "Bearer t"}});
  // Wine 8 now and then asks the proxy for a tunnel to port 443 instead of the port given
  // (test_winhttp.py sees "CONNECT peer.test:443"), which the proxy cannot reach; one more dial.
  if (!conn) conn = dialWebSocket(url, {{"Authorization", "Bearer t"}});
  ASSERT_TRUE(conn) << conn.error().message();
  auto message = (*conn)->readMessage();
  ASSERT_TRUE(message) << message.error().message();
  EXPECT_EQ(*message, "via-proxy");
}

TEST_F(WinHttpProxy, SecureStreamsTunnelThroughTheProxy) {
  const char* open = std::getenv("NORVANE_WINHTTP_OPEN_PROXY");
  if (open == nullptr) GTEST_SKIP() << "no open proxy given";
  dialThroughProxy(std::string("http://") + open);
}

TEST_F(WinHttpProxy, SecureStreamsTunnelThroughAnAuthenticatingProxy) {
  dialThroughProxy("http://agent:pa%3Ass@" + proxy());
}

TEST_F(WinHttpProxy, LoopbackTargetsBypassTheProxy) {
  const char* closed = std::getenv("NORVANE_WINHTTP_CLOSED_PORT");
  ASSERT_NE(closed, nullptr);
  useProxy(std::string("http://127.0.0.1:") + closed);  // nothing listens there
  auto response = sendHttpRequest({"GET", http("/echo"), {}, ""});
  ASSERT_TRUE(response) << response.error().message();
  EXPECT_EQ(response->status, 200);
  auto conn = dialWebSocket(ws("/ws/proxied"), {});
  EXPECT_TRUE(conn) << conn.error().message();
}

TEST_F(WinHttpProxy, UnusableProxiesFailBeforeAnyTraffic) {
  struct Case {
    std::string proxyUrl;
    const char* fragment;
  } cases[] = {
      {"socks5://" + proxy(), "SOCKS5"},
      {"ftp://" + proxy(), "proxy"},
  };
  for (const auto& c : cases) {
    useProxy(c.proxyUrl);
    auto response = sendHttpRequest({"GET", viaProxy("http", "/echo"), {}, ""});
    ASSERT_FALSE(response) << c.proxyUrl;
    EXPECT_NE(response.error().message().find(c.fragment), std::string::npos)
        << response.error().message();
    auto conn = dialWebSocket(viaProxy("ws", "/ws/proxied"), {});
    ASSERT_FALSE(conn) << c.proxyUrl;
    EXPECT_NE(conn.error().message().find(c.fragment), std::string::npos) << conn.error().message();
  }
}

// TLS cases: test_winhttp.py serves HTTPS and WSS from a certificate for "localhost" issued by a
// test CA (NORVANE_WINHTTP_TEST_CA, DER), which is trusted here through the current user's root
// store, and from one issued by a CA that is never trusted.
class WinHttpTls : public WinHttpPeer {
 protected:
  void SetUp() override {
    WinHttpPeer::SetUp();
    if (IsSkipped()) return;
    if (env("NORVANE_WINHTTP_TEST_CA").empty()) GTEST_SKIP() << "no test CA given";
    static bool trusted = trustTestCa(env("NORVANE_WINHTTP_TEST_CA"));
    ASSERT_TRUE(trusted) << "could not add the test CA to the root store";
  }

  static std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
  }
  static std::string port(const std::string& address) {
    return address.substr(address.find(':') + 1);
  }
};

TEST_F(WinHttpTls, WssAndHttpsVerifyAgainstTheTrustedRoots) {
  std::string peerAddress = "localhost:" + port(env("NORVANE_WINHTTP_TLS_PEER"));
  auto conn =
      dialWebSocket("wss://" + peerAddress + "/ws/proxied", {{"Authorization", "Bearer t"}});
  ASSERT_TRUE(conn) << conn.error().message();
  auto message = (*conn)->readMessage();
  ASSERT_TRUE(message) << message.error().message();
  EXPECT_EQ(*message, "via-proxy");

  auto response = sendHttpRequest({"POST", "https://" + peerAddress + "/echo", {}, "x"});
  ASSERT_TRUE(response) << response.error().message();
  EXPECT_EQ(response->body, "POST /echo - x");
}

TEST_F(WinHttpTls, UntrustedOrMismatchedCertificatesFail) {
  std::string untrusted = "localhost:" + port(env("NORVANE_WINHTTP_UNTRUSTED_PEER"));
  // The trusted certificate names "localhost" only, so 127.0.0.1 does not match it.
  std::string mismatched = env("NORVANE_WINHTTP_TLS_PEER");
  for (const std::string& host : {untrusted, mismatched}) {
    auto conn = dialWebSocket("wss://" + host + "/ws/proxied", {});
    ASSERT_FALSE(conn) << host;
    EXPECT_NE(conn.error().message().find("security error"), std::string::npos)
        << conn.error().message();
    auto response = sendHttpRequest({"GET", "https://" + host + "/echo", {}, ""});
    ASSERT_FALSE(response) << host << " answered " << response->status;
    EXPECT_NE(response.error().message().find("security error"), std::string::npos)
        << response.error().message();
  }
}

// Against the development control plane: test_winhttp_devcp.py starts it with a seeded token
// (NORVANE_DEVCP_URL, NORVANE_DEVCP_TOKEN), pushes kDevcpPushed to the open stream and then
// closes it with code 4002; before the refusal case it makes the control plane answer 403.
constexpr std::string_view kDevcpPushed("\x00\x01{\"peers\":[]}\xfe", 15);

class DevControlPlane : public ::testing::Test {
 protected:
  void SetUp() override {
    if (env("NORVANE_DEVCP_URL").empty()) {
      GTEST_SKIP() << "NORVANE_DEVCP_URL is not set; run test_winhttp_devcp.py";
    }
  }
  static std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
  }
  static std::string streamUrl() { return "ws" + env("NORVANE_DEVCP_URL").substr(4) + "/ws/agent"; }
};

TEST_F(DevControlPlane, StreamCarriesTheSyncAPushAndTheCloseCode) {
  auto conn =
      dialWebSocket(streamUrl(), {{"Authorization", "Bearer " + env("NORVANE_DEVCP_TOKEN")}});
  ASSERT_TRUE(conn) << conn.error().message();
  // The sync message goes out on open and the push as soon as the stream counts as open, so
  // their order is not fixed.
  std::vector<std::string> messages;
  for (int i = 0; i < 2; ++i) {
    auto message = (*conn)->readMessage();
    ASSERT_TRUE(message) << message.error().message();
    messages.push_back(*message);
  }
  if (messages[0] == kDevcpPushed) std::swap(messages[0], messages[1]);
  EXPECT_NE(messages[0].find("\"virtual_ip\""), std::string::npos) << messages[0];
  EXPECT_EQ(messages[1], kDevcpPushed);
  auto end = (*conn)->readMessage();
  ASSERT_FALSE(end);
  EXPECT_EQ(end.error().message().rfind("websocket: close 4002", 0), 0u) << end.error().message();
}

TEST_F(DevControlPlane, RegisterAnswersWithADeviceToken) {
  std::string body =
      R"({"name":"pc","os":"windows","password":"secret",)"
      R"("public_key":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=","username":"alice"})";
  auto response = sendHttpRequest({"POST",
                                   env("NORVANE_DEVCP_URL") + "/api/v1/nodes/register",
                                   {{"Content-Type", "application/json"}},
                                   body});
  ASSERT_TRUE(response) << response.error().message();
  EXPECT_EQ(response->status, 200) << response->body;
  EXPECT_NE(response->body.find("\"device_token\""), std::string::npos) << response->body;
}

TEST_F(DevControlPlane, RefusedHandshakeFailsTheDial) {
  if (env("NORVANE_DEVCP_REFUSING").empty()) GTEST_SKIP() << "the control plane accepts streams";
  auto conn =
      dialWebSocket(streamUrl(), {{"Authorization", "Bearer " + env("NORVANE_DEVCP_TOKEN")}});
  ASSERT_FALSE(conn);
  EXPECT_NE(conn.error().message().find("status 403"), std::string::npos) << conn.error().message();
}

// The limit is shortened here; the shipped 45 seconds go through the same deadline.
TEST_F(DevControlPlane, StalledHandshakeGivesUpAtTheDialLimit) {
  if (env("NORVANE_DEVCP_STALLING").empty()) GTEST_SKIP() << "the control plane answers handshakes";
  auto start = std::chrono::steady_clock::now();
  auto conn = dialWebSocketWithin(streamUrl(), {}, 1500ms);
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(conn);
  EXPECT_EQ(conn.error().message(), "websocket: dial timed out after 1500 milliseconds");
  EXPECT_GE(took, 1400ms);
  EXPECT_LT(took, 6s);
}

}  // namespace
}  // namespace norvane
