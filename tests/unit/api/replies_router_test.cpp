#include <gtest/gtest.h>

#include "api/replies.h"
#include "api/router.h"
#include "api_test_support.h"

namespace norvane {
namespace {

using testing::makeRequest;
using testing::RecordingHandler;

using Fields = std::vector<std::pair<std::string, std::string>>;

TEST(Replies, ErrorIsPlainTextThatIsNeverSniffed) {
  ApiResponse r;
  r.headers.set("Content-Length", "99");
  writeError(r, 400, "Missing SSO code");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, "Missing SSO code\n");
  EXPECT_EQ(r.headers.fields(), (Fields{{"Content-Type", "text/plain; charset=utf-8"},
                                        {"X-Content-Type-Options", "nosniff"}}));
}

TEST(Replies, RedirectCarriesAnEscapedLinkOnlyForGet) {
  const std::string target = "http://cp/sso/login?callback=a&b=\"<x>\"";
  struct Case {
    std::string method;
    Fields headers;
    std::string body;
  };
  const Case cases[] = {
      {"GET",
       {{"Location", target}, {"Content-Type", "text/html; charset=utf-8"}},
       "<a href=\"http://cp/sso/login?callback=a&amp;b=&#34;&lt;x&gt;&#34;\">Found</a>.\n"},
      {"HEAD", {{"Location", target}, {"Content-Type", "text/html; charset=utf-8"}}, ""},
      {"POST", {{"Location", target}}, ""},
  };
  for (const Case& c : cases) {
    ApiResponse r;
    writeRedirect(makeRequest(c.method, "/"), r, target, 302);
    EXPECT_EQ(r.status, 302);
    EXPECT_EQ(r.headers.fields(), c.headers) << c.method;
    EXPECT_EQ(r.body, c.body) << c.method;
  }
  ApiResponse moved;
  writeRedirect(makeRequest("GET", "/"), moved, "/caf\xC3\xA9", 301);
  EXPECT_EQ(moved.headers.get("Location"), "/caf%c3%a9");
  EXPECT_EQ(moved.body, "<a href=\"/caf%c3%a9\">Moved Permanently</a>.\n");
}

TEST(Replies, WriteJSONAddsTheNewlineContentTypeAndNoStore) {
  ApiResponse r;
  r.status = 500;
  writeJSON(r, R"({"status":"connecting"})");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "{\"status\":\"connecting\"}\n");
  EXPECT_EQ(r.headers.fields(),
            (Fields{{"Content-Type", "application/json"}, {"Cache-Control", "no-store"}}));
}

TEST(Replies, CORSAnswersOptionsItselfAndMarksEveryAnswer) {
  auto inner = std::make_unique<RecordingHandler>("{}");
  RecordingHandler* seen = inner.get();
  auto cors = withCORS(std::move(inner));
  const Fields corsHeaders = {{"Access-Control-Allow-Origin", "*"},
                              {"Access-Control-Allow-Methods", "GET, OPTIONS"}};
  for (std::string method : {"OPTIONS", "GET", "POST", "options"}) {
    ApiResponse r;
    cors->serve(makeRequest(method, "/api/status"), r);
    EXPECT_EQ(r.headers.fields(), corsHeaders) << method;
    EXPECT_EQ(r.status, method == "OPTIONS" ? 204 : 200) << method;
    EXPECT_EQ(r.body, method == "OPTIONS" ? "" : "{}") << method;
  }
  EXPECT_EQ(seen->seen.size(), 3u);  // every method but exactly "OPTIONS"
}

class RouterTest : public ::testing::Test {
 protected:
  RouterTest() {
    auto s = std::make_unique<RecordingHandler>("status");
    status = s.get();
    router.handle("/api/status", std::move(s));
    auto c = std::make_unique<RecordingHandler>("static");
    catchAll = c.get();
    router.handle("/", std::move(c));
  }
  ApiResponse serve(const std::string& method, const std::string& target) {
    ApiResponse r;
    router.serve(makeRequest(method, target), r);
    return r;
  }
  Router router;
  RecordingHandler* status;
  RecordingHandler* catchAll;
};

TEST_F(RouterTest, ExactPathsWithAnyMethodAndTheRestToTheCatchAll) {
  const std::pair<std::string, std::string> cases[] = {
      {"/api/status", "status"},  {"/api/status?x=1", "status"},     {"/api/%73tatus", "status"},
      {"/api/status/", "static"}, {"/api/statusx", "static"},        {"/", "static"},
      {"/index.html", "static"},  {"http://h/api/status", "status"},
  };
  for (const auto& [target, body] : cases) {
    for (std::string method : {"GET", "DELETE", "BREW"}) {
      EXPECT_EQ(serve(method, target).body, body) << method << " " << target;
    }
  }
  EXPECT_EQ(status->seen.back().path, "/api/status");
  EXPECT_EQ(status->seen.back().rawQuery, "");
  serve("GET", "/api/status?x=1");
  EXPECT_EQ(status->seen.back().rawQuery, "x=1");
}

TEST_F(RouterTest, UncleanPathsAreRedirectedBeforeAnyRouteRuns) {
  const std::pair<std::string, std::string> cases[] = {
      {"//api/status", "/api/status"},     {"/api/./status?a=b", "/api/status?a=b"},
      {"/x/../api/status", "/api/status"}, {"/api//status/", "/api/status/"},
      {"/a%20b/../c%3Fd", "/c%3Fd"},
  };
  for (const auto& [target, location] : cases) {
    ApiResponse r = serve("GET", target);
    EXPECT_EQ(r.status, 301) << target;
    EXPECT_EQ(r.headers.get("Location"), location) << target;
    EXPECT_EQ(r.headers.get("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(r.body, "<a href=\"" + location + "\">Moved Permanently</a>.\n");
    ApiResponse post = serve("POST", target);
    EXPECT_EQ(post.status, 301);
    EXPECT_EQ(post.body, "");
  }
  EXPECT_TRUE(status->seen.empty());
  EXPECT_TRUE(catchAll->seen.empty());
}

TEST_F(RouterTest, MalformedTargetsAreBadRequests) {
  for (std::string target : {"/x%zz", "*", "nothing"}) {
    ApiResponse r = serve("GET", target);
    EXPECT_EQ(r.status, 400) << target;
    EXPECT_EQ(r.body, "400 Bad Request\n");
  }
  EXPECT_TRUE(catchAll->seen.empty());
}

}  // namespace
}  // namespace norvane
