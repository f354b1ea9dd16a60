#include "api/static_files.h"

#include <gtest/gtest.h>

#include "api/router.h"
#include "api_test_support.h"

namespace norvane {
namespace {

using testing::makeRequest;
using Fields = std::vector<std::pair<std::string, std::string>>;

const std::string kPage = "<!doctype html><title>0123456789</title>";  // 40 bytes

class StaticFilesTest : public ::testing::Test {
 protected:
  StaticFilesTest() {
    router.handle("/", std::make_unique<StaticFiles>(std::vector<EmbeddedFile>{
                           {"index.html", kPage}, {"dashboard.css", "body{}"}}));
  }
  ApiResponse get(const std::string& target, Fields headers = {}, std::string method = "GET") {
    ApiResponse r;
    router.serve(makeRequest(method, target, headers), r);
    return r;
  }
  Router router;
};

TEST_F(StaticFilesTest, RootIsThePageWithoutValidatorsAndNotFrameable) {
  ApiResponse r = get("/");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, kPage);
  EXPECT_EQ(r.headers.get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(r.headers.get("X-Frame-Options"), "DENY");
  EXPECT_EQ(r.headers.get("Content-Security-Policy"), "frame-ancestors 'none'");
  EXPECT_EQ(r.headers.get("Cross-Origin-Opener-Policy"), "same-origin");
  EXPECT_EQ(r.headers.get("Accept-Ranges"), "bytes");
  EXPECT_EQ(r.headers.find("ETag"), nullptr);
  EXPECT_EQ(r.headers.find("Last-Modified"), nullptr);
  ApiResponse css = get("/dashboard.css");
  EXPECT_EQ(css.body, "body{}");
  EXPECT_EQ(css.headers.get("Content-Type"), "text/css; charset=utf-8");
}

TEST_F(StaticFilesTest, IndexRedirectsBareAndEverythingElseIsNotFound) {
  for (std::string target : {"/index.html", "/index.html?x=1"}) {
    ApiResponse r = get(target);
    EXPECT_EQ(r.status, 301);
    EXPECT_EQ(r.headers.fields(),
              (Fields{{"Location", target == "/index.html" ? "./" : "./?x=1"}}));
    EXPECT_EQ(r.body, "");
  }
  for (std::string target :
       {"/api/status/", "/missing", "/static/dashboard.css", "/DASHBOARD.css"}) {
    ApiResponse r = get(target);
    EXPECT_EQ(r.status, 404) << target;
    EXPECT_EQ(r.body, "404 page not found\n");
    EXPECT_EQ(r.headers.get("X-Content-Type-Options"), "nosniff");
  }
  // Any path that ends in the index page's name is sent back to its folder.
  EXPECT_EQ(get("/static/index.html").headers.get("Location"), "./");
  ApiResponse slash = get("/dashboard.css/");
  EXPECT_EQ(slash.status, 301);
  EXPECT_EQ(slash.headers.get("Location"), "../dashboard.css");
}

TEST_F(StaticFilesTest, SingleRangesArePartialAndUnsatisfiableOnesAre416) {
  struct Case {
    std::string range;
    int status;
    std::string body;
    std::string contentRange;
  };
  const Case cases[] = {
      {"bytes=0-4", 206, "<!doc", "bytes 0-4/40"},
      {"bytes=36-", 206, "tle>", "bytes 36-39/40"},
      {"bytes=-3", 206, "le>", "bytes 37-39/40"},
      {"bytes=-100", 206, kPage, "bytes 0-39/40"},
      {"bytes=38-1000", 206, "e>", "bytes 38-39/40"},
      {"bytes= 1-1 ", 206, "!", "bytes 1-1/40"},
      {"bytes=0-1,5-6", 200, kPage, ""},  // several ranges: the whole page
      {"bytes=40-", 416, "invalid range: failed to overlap\n", "bytes */40"},
      {"bytes=-0", 416, "invalid range: failed to overlap\n", "bytes */40"},
      {"bytes=5-1", 416, "invalid range\n", ""},
      {"bytes=x-1", 416, "invalid range\n", ""},
      {"bytes=1", 416, "invalid range\n", ""},
      {"items=0-1", 416, "invalid range\n", ""},
  };
  for (const Case& c : cases) {
    ApiResponse r = get("/", {{"Range", c.range}});
    EXPECT_EQ(r.status, c.status) << c.range;
    EXPECT_EQ(r.body, c.body) << c.range;
    EXPECT_EQ(r.headers.get("Content-Range"), c.contentRange) << c.range;
  }
  // A validator we never handed out cannot match: the whole page.
  ApiResponse r = get("/", {{"Range", "bytes=0-4"}, {"If-Range", "\"etag\""}});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, kPage);
}

}  // namespace
}  // namespace norvane
