#include "platform/http_client/http_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <vector>

#include "net_test_support.h"

namespace norvane {
namespace {

using namespace std::chrono_literals;
using test::ScriptedServer;
using test::tcp;
namespace http = test::http;

using Request = http::request<http::string_body>;

// Answers each request with the response `answer` makes for it and keeps every request.
class RecordingServer {
 public:
  using Answer = std::function<http::response<http::string_body>(const Request&, int index)>;

  explicit RecordingServer(Answer answer)
      : server_([this, answer = std::move(answer)](tcp::socket& socket) {
          const Request request = test::readRequest(socket);
          int index = 0;
          {
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
            index = static_cast<int>(requests_.size()) - 1;
          }
          test::writeResponse(socket, answer(request, index));
        }) {}

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(server_.port()) + path;
  }
  std::vector<Request> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  std::mutex mutex_;
  std::vector<Request> requests_;
  ScriptedServer server_;
};

http::response<http::string_body> answer(http::status status, std::string body = "",
                                         std::string location = "") {
  http::response<http::string_body> response{status, 11};
  response.body() = std::move(body);
  if (!location.empty()) response.set(http::field::location, location);
  return response;
}

TEST(HttpClient, SendsTheRequestAndReadsTheWholeBody) {
  const std::string big(3 * 1024 * 1024, 'b');
  RecordingServer server([&](const Request& request, int) {
    auto response = answer(http::status::ok, request.target() == "/big" ? big : "{\"ok\":true}");
    if (request.target() == "/big") response.chunked(true);
    return response;
  });
  auto response = sendHttpRequest({"POST",
                                   server.url("/api/v1/nodes/register?x=1"),
                                   {{"Content-Type", "application/json"}},
                                   "{\"name\":\"pc\"}"});
  ASSERT_TRUE(response) << response.error().message();
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, "{\"ok\":true}");
  const auto sent = server.requests().at(0);
  EXPECT_EQ(sent.method_string(), "POST");
  EXPECT_EQ(sent.target(), "/api/v1/nodes/register?x=1");
  EXPECT_EQ(sent["Content-Type"], "application/json");
  EXPECT_EQ(sent.body(), "{\"name\":\"pc\"}");

  auto chunked = sendHttpRequest({"GET", server.url("/big"), {}, ""});
  ASSERT_TRUE(chunked) << chunked.error().message();
  EXPECT_EQ(chunked->body.size(), big.size());
}

TEST(HttpClient, ReturnsErrorStatusesAsResponses) {
  RecordingServer server(
      [](const Request&, int) { return answer(http::status::unauthorized, "bad password\n"); });
  auto response = sendHttpRequest({"POST", server.url("/"), {}, "x"});
  ASSERT_TRUE(response) << response.error().message();
  EXPECT_EQ(response->status, 401);
  EXPECT_EQ(response->body, "bad password\n");
}

TEST(HttpClient, FollowsRedirectsTheStandardWay) {
  struct Case {
    http::status status;
    const char* method;  // of the request after the redirect
    const char* body;
  };
  for (const Case& c :
       {Case{http::status::moved_permanently, "GET", ""}, Case{http::status::found, "GET", ""},
        Case{http::status::see_other, "GET", ""},
        Case{http::status::temporary_redirect, "POST", "payload"},
        Case{http::status::permanent_redirect, "POST", "payload"}}) {
    RecordingServer server([&](const Request&, int index) {
      return index == 0 ? answer(c.status, "", "/next?step=2") : answer(http::status::ok, "done");
    });
    auto response = sendHttpRequest(
        {"POST", server.url("/start"), {{"Content-Type", "text/plain"}}, "payload"});
    ASSERT_TRUE(response) << response.error().message();
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, "done");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].target(), "/next?step=2");
    EXPECT_EQ(requests[1].method_string(), c.method) << static_cast<int>(c.status);
    EXPECT_EQ(requests[1].body(), c.body) << static_cast<int>(c.status);
  }
}

TEST(HttpClient, FollowsTenRedirectsAndStopsAtTheEleventh) {
  for (int redirects : {10, 11}) {
    RecordingServer server([&](const Request&, int index) {
      return index < redirects ? answer(http::status::found, "", "/hop" + std::to_string(index))
                               : answer(http::status::ok, "arrived");
    });
    auto response = sendHttpRequest({"GET", server.url("/"), {}, ""});
    if (redirects == 10) {
      ASSERT_TRUE(response) << response.error().message();
      EXPECT_EQ(response->body, "arrived");
    } else {
      ASSERT_FALSE(response);
      EXPECT_NE(response.error().message().find("stopped after 10 redirects"), std::string::npos)
          << response.error().message();
    }
  }
}

TEST(HttpClient, KeepsCredentialsOnlyForTheSameHost) {
  RecordingServer target([](const Request&, int) { return answer(http::status::ok, "there"); });
  const std::string elsewhere =
      "http://localhost:" + target.url("/").substr(target.url("/").rfind(':') + 1);
  RecordingServer origin([&](const Request&, int index) {
    return index == 0 ? answer(http::status::found, "", "/same")
                      : answer(http::status::found, "", elsewhere);
  });
  auto response =
      sendHttpRequest({"GET", origin.url("/"), {{"Authorization", "Bearer secret"}}, ""});
  ASSERT_TRUE(response) << response.error().message();
  EXPECT_EQ(origin.requests().at(1)["Authorization"], "Bearer secret");
  EXPECT_EQ(target.requests().at(0).count("Authorization"), 0u);
}

TEST(HttpClient, TheOverallBoundCutsOffASilentServer) {
  ScriptedServer server([](tcp::socket& socket) {
    test::readRequest(socket);
    char byte;
    boost::system::error_code ec;
    socket.read_some(boost::asio::buffer(&byte, 1), ec);  // until the client gives up
  });
  const auto start = std::chrono::steady_clock::now();
  auto response = sendHttpRequest(
      {"GET", "http://127.0.0.1:" + std::to_string(server.port()) + "/", {}, ""}, 1s);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(response);
  EXPECT_NE(response.error().message().find("timed out"), std::string::npos)
      << response.error().message();
  EXPECT_GE(took, 1s);
  EXPECT_LT(took, 4s);
}

TEST(HttpClient, TransportFailuresAreErrorsThatNameTheRequest) {
  const std::string refused = "127.0.0.1:" + std::to_string(test::freePort());  // no listener
  struct Case {
    std::string url;
    std::string expected;
  };
  for (const Case& c :
       {Case{"http://" + refused + "/x", "Post \"http://" + refused + "/x\": dial tcp"},
        Case{"http://agent:hunter2@" + refused + "/", "Post \"http://agent:xxxxx@" + refused},
        Case{"ftp://127.0.0.1/", "Post \"ftp://127.0.0.1/\""},
        Case{"not a url", "Post \"not a url\""}}) {
    auto response = sendHttpRequest({"POST", c.url, {}, "body"});
    ASSERT_FALSE(response) << c.url;
    EXPECT_EQ(response.error().message().rfind(c.expected, 0), 0u) << response.error().message();
    EXPECT_EQ(response.error().message().find("hunter2"), std::string::npos);
  }
}

TEST(HttpClient, UserInformationInTheUrlBecomesBasicCredentials) {
  RecordingServer server([](const Request&, int) { return answer(http::status::ok); });
  const std::string url = server.url("/");
  auto response = sendHttpRequest({"GET", "http://agent:s3cret@" + url.substr(7), {}, ""});
  ASSERT_TRUE(response) << response.error().message();
  EXPECT_EQ(server.requests().at(0)["Authorization"], "Basic YWdlbnQ6czNjcmV0");
}

}  // namespace
}  // namespace norvane
