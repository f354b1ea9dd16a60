#include "net/redirect_chain.h"

#include <gtest/gtest.h>

#include <optional>

namespace norvane {
namespace {

RedirectChain startAt(HttpRequest request) {
  auto chain = RedirectChain::start(std::move(request));
  EXPECT_TRUE(chain) << chain.error().message();
  return std::move(*chain);
}

std::optional<std::string> header(const HttpHeaders& headers, std::string_view name) {
  for (const auto& [n, v] : headers) {
    if (n == name) return v;
  }
  return std::nullopt;
}

TEST(RedirectChain, RewritesTheMethodTheStandardWay) {
  struct Case {
    int status;
    const char* method;
    const char* next;  // the method after the redirect
    bool keepsBody;
  } cases[] = {
      {301, "POST", "GET", false},  {302, "POST", "GET", false},  {303, "PUT", "GET", false},
      {302, "HEAD", "HEAD", false}, {303, "HEAD", "HEAD", false}, {307, "POST", "POST", true},
      {308, "PUT", "PUT", true},
  };
  for (const auto& c : cases) {
    RedirectChain chain =
        startAt({c.method,
                 "http://cp.test/a/b",
                 {{"Content-Type", "application/json"}, {"content-length", "7"}, {"X-Trace", "1"}},
                 "{\"a\":1}"});
    auto followed = chain.follow(c.status, "../next#part");
    ASSERT_TRUE(followed && *followed) << c.status;
    const HttpRequest& next = chain.request();
    EXPECT_EQ(next.method, c.next) << c.status;
    EXPECT_EQ(next.url, "http://cp.test/next") << c.status;
    EXPECT_EQ(next.body, c.keepsBody ? "{\"a\":1}" : "") << c.status;
    EXPECT_EQ(header(next.headers, "Content-Type").has_value(), c.keepsBody) << c.status;
    EXPECT_EQ(header(next.headers, "content-length").has_value(), c.keepsBody) << c.status;
    EXPECT_EQ(header(next.headers, "X-Trace"), "1") << c.status;
  }
}

TEST(RedirectChain, CredentialsGoOnlyToTheFirstHostAndTheHostsBelowIt) {
  struct Case {
    const char* location;
    bool keeps;
  } cases[] = {
      {"https://api.example.com:8443/x", true},  // another port or scheme is the same host
      {"http://API.Example.COM/x", true},
      {"http://eu.api.example.com/x", true},
      {"http://example.com/x", false},
      {"http://evilapi.example.com/x", false},
      {"http://api.example.com.evil.test/x", false},
      {"http://127.0.0.1/x", false},
  };
  for (const auto& c : cases) {
    RedirectChain chain = startAt({"GET",
                                   "http://api.example.com/",
                                   {{"Authorization", "Bearer t"},
                                    {"WWW-Authenticate", "Basic"},
                                    {"cookie", "a=1"},
                                    {"Cookie2", "b=2"},
                                    {"Accept", "*/*"}},
                                   ""});
    ASSERT_TRUE(chain.follow(302, c.location)) << c.location;
    const HttpHeaders& headers = chain.request().headers;
    EXPECT_EQ(headers.size(), c.keeps ? 5u : 1u) << c.location;
    EXPECT_EQ(header(headers, "Accept"), "*/*") << c.location;
  }
}

TEST(RedirectChain, CredentialsOnceDroppedStayDropped) {
  RedirectChain chain = startAt({"GET", "http://a.test/", {{"Authorization", "Bearer t"}}, ""});
  ASSERT_TRUE(chain.follow(307, "http://b.test/1"));
  ASSERT_TRUE(chain.follow(307, "/2"));
  ASSERT_TRUE(chain.follow(307, "http://a.test/3"));
  EXPECT_EQ(chain.request().url, "http://a.test/3");
  EXPECT_TRUE(chain.request().headers.empty());
}

TEST(RedirectChain, IPv6HostsCompareAsAddresses) {
  RedirectChain chain = startAt({"GET", "http://[::1]:8080/", {{"Authorization", "t"}}, ""});
  ASSERT_TRUE(chain.follow(302, "http://[::1]:9090/x"));
  EXPECT_EQ(chain.request().headers.size(), 1u);
  ASSERT_TRUE(chain.follow(302, "http://[::2]/"));
  EXPECT_TRUE(chain.request().headers.empty());
}

TEST(RedirectChain, FollowsTenRedirectsAndRefusesTheEleventh) {
  RedirectChain chain = startAt({"", "http://cp.test/0", {}, ""});
  for (int hop = 1; hop <= 10; ++hop) {
    auto followed = chain.follow(302, "/" + std::to_string(hop));
    ASSERT_TRUE(followed && *followed) << hop;
  }
  auto eleventh = chain.follow(302, "/11");
  ASSERT_FALSE(eleventh);
  EXPECT_EQ(eleventh.error().message(), "Get \"http://cp.test/11\": stopped after 10 redirects");
  EXPECT_EQ(chain.request().url, "http://cp.test/10");
}

TEST(RedirectChain, AnAnswerThatIsNoRedirectEndsTheChain) {
  const std::pair<int, const char*> answers[] = {{200, "/x"}, {304, "/x"}, {302, ""}, {300, "/x"}};
  for (const auto& [status, location] : answers) {
    RedirectChain chain = startAt({"POST", "http://cp.test/a", {}, "b"});
    auto followed = chain.follow(status, location);
    ASSERT_TRUE(followed) << status;
    EXPECT_FALSE(*followed) << status;
    EXPECT_EQ(chain.request().url, "http://cp.test/a");
    EXPECT_EQ(chain.request().body, "b");
  }
}

TEST(RedirectChain, ErrorsNameTheRequestWithItsPasswordMasked) {
  RedirectChain chain = startAt({"POST", "http://agent:s3cret@cp.test/api", {}, ""});
  EXPECT_EQ(chain.failure(Error("dial tcp: refused")).message(),
            "Post \"http://agent:xxxxx@cp.test/api\": dial tcp: refused");

  auto badLocation = chain.follow(302, "http://[nope/");
  ASSERT_FALSE(badLocation);
  EXPECT_EQ(badLocation.error().message(),
            "Post \"http://agent:xxxxx@cp.test/api\": failed to parse Location header "
            "\"http://[nope/\"");

  auto otherScheme = chain.follow(302, "FTP://files.test/x");
  ASSERT_FALSE(otherScheme);
  EXPECT_EQ(otherScheme.error().message(),
            "Post \"FTP://files.test/x\": unsupported protocol scheme \"ftp\"");

  const std::pair<const char*, const char*> starts[] = {
      {"ws://cp.test/", "Get \"ws://cp.test/\": unsupported protocol scheme \"ws\""},
      {"/relative", "Get \"/relative\": invalid URL: "},
  };
  for (const auto& [url, message] : starts) {
    auto started = RedirectChain::start({"GET", url, {}, ""});
    ASSERT_FALSE(started) << url;
    EXPECT_EQ(started.error().message().rfind(message, 0), 0u) << started.error().message();
  }
  EXPECT_EQ(requestName("delete", "https://u:p@h/"), "delete \"https://u:xxxxx@h/\"");
}

TEST(RedirectChain, UserInformationInTheUrlBecomesBasicCredentials) {
  RedirectChain chain = startAt({"GET", "http://agent:s3cret@cp.test/", {{"Accept", "*/*"}}, ""});
  EXPECT_EQ(header(chain.headersToSend(), "Authorization"), "Basic YWdlbnQ6czNjcmV0");
  RedirectChain explicitHeader =
      startAt({"GET", "http://agent:s3cret@cp.test/", {{"authorization", "Bearer t"}}, ""});
  EXPECT_EQ(explicitHeader.headersToSend(), explicitHeader.request().headers);
}

}  // namespace
}  // namespace norvane
