#include "api/browser_guard.h"

#include <gtest/gtest.h>

#include "api_test_support.h"

namespace norvane {
namespace {

using testing::makeRequest;
using testing::RecordingHandler;
using Fields = std::vector<std::pair<std::string, std::string>>;

TEST(RequireLocalHost, AdmitsOnlyTheLoopbackNamesAtTheListeningPort) {
  const std::pair<Fields, bool> cases[] = {
      {{{"Host", "127.0.0.1:8081"}}, true},
      {{{"Host", "localhost:8081"}}, true},
      {{{"Host", "LocalHost:8081"}}, true},
      {{}, false},
      {{{"Host", "127.0.0.1"}}, false},
      {{{"Host", "localhost"}}, false},
      {{{"Host", "127.0.0.1:8082"}}, false},
      {{{"Host", "evil.example:8081"}}, false},
      {{{"Host", "localhost.evil.example:8081"}}, false},
      {{{"Host", "127.0.0.2:8081"}}, false},
      {{{"Host", "[::1]:8081"}}, false},
  };
  for (const auto& [headers, admitted] : cases) {
    auto inner = std::make_unique<RecordingHandler>();
    RecordingHandler* seen = inner.get();
    auto guard = requireLocalHost(std::move(inner));
    ApiResponse r;
    guard->serve(makeRequest("GET", "/api/status", headers), r);
    EXPECT_EQ(seen->seen.size(), admitted ? 1u : 0u) << (headers.empty() ? "" : headers[0].second);
    EXPECT_EQ(r.status, admitted ? 200 : 403);
  }
}

TEST(RequireSameOrigin, RefusesWhatABrowserMarksAsAnotherSite) {
  // Host "127.0.0.1:8081" unless a case names its own.
  const std::pair<Fields, bool> cases[] = {
      {{}, true},  // curl, scripts
      {{{"Sec-Fetch-Site", "same-origin"}, {"Origin", "http://127.0.0.1:8081"}}, true},
      {{{"Sec-Fetch-Site", "none"}}, false},  // a link from mail or chat, a bookmark
      {{{"Sec-Fetch-Site", "None"}, {"Origin", "http://127.0.0.1:8081"}}, false},
      {{{"Host", "LocalHost:8081"}, {"Origin", "http://localhost:8081"}}, true},
      {{{"Sec-Fetch-Site", "cross-site"}}, false},
      {{{"Sec-Fetch-Site", "same-site"}}, false},  // another port on this computer
      {{{"Origin", "http://evil.example"}}, false},
      {{{"Origin", "null"}}, false},
      {{{"Origin", "http://127.0.0.1:8082"}}, false},
      {{{"Origin", "https://127.0.0.1:8081"}}, false},
      {{{"Host", "localhost:8081"}, {"Origin", "http://127.0.0.1:8081"}}, false},
      {{{"Sec-Fetch-Site", "same-origin"}, {"Origin", "http://evil.example"}}, false},
  };
  for (const auto& [headers, admitted] : cases) {
    auto inner = std::make_unique<RecordingHandler>();
    RecordingHandler* seen = inner.get();
    auto guard = requireSameOrigin(std::move(inner));
    Fields all = headers;
    if (headers.empty() || headers[0].first != "Host") all.push_back({"Host", "127.0.0.1:8081"});
    ApiResponse r;
    guard->serve(makeRequest("POST", "/api/connect", all), r);
    EXPECT_EQ(seen->seen.size(), admitted ? 1u : 0u) << ::testing::PrintToString(headers);
    EXPECT_EQ(r.status, admitted ? 200 : 403);
    if (!admitted) {
      EXPECT_EQ(r.body, "403 Forbidden: cross-site request refused\n");
    }
  }
}

TEST(RequireTopLevelNavigation, AdmitsOnlyTheWholeWindowSentFromAPage) {
  const std::pair<Fields, bool> cases[] = {
      {{}, true},  // curl, scripts, browsers without these headers
      {{{"Sec-Fetch-Site", "cross-site"},
        {"Sec-Fetch-Dest", "document"},
        {"Sec-Fetch-Mode", "navigate"}},
       true},  // the control plane's page sends the browser back
      {{{"Sec-Fetch-Site", "same-site"},
        {"Sec-Fetch-Dest", "Document"},
        {"Sec-Fetch-Mode", "navigate"}},
       true},
      {{{"Sec-Fetch-Dest", "document"}}, true},
      {{{"Sec-Fetch-Mode", "navigate"}}, true},
      {{{"Sec-Fetch-Site", "none"}, {"Sec-Fetch-Dest", "document"}, {"Sec-Fetch-Mode", "navigate"}},
       false},  // a link opened from outside the browser
      {{{"Sec-Fetch-Site", "cross-site"},
        {"Sec-Fetch-Dest", "image"},
        {"Sec-Fetch-Mode", "no-cors"}},
       false},
      {{{"Sec-Fetch-Site", "cross-site"}, {"Sec-Fetch-Dest", "empty"}, {"Sec-Fetch-Mode", "cors"}},
       false},  // fetch()
      {{{"Sec-Fetch-Site", "cross-site"},
        {"Sec-Fetch-Dest", "empty"},
        {"Sec-Fetch-Mode", "no-cors"}},
       false},
      {{{"Sec-Fetch-Site", "cross-site"},
        {"Sec-Fetch-Dest", "iframe"},
        {"Sec-Fetch-Mode", "navigate"}},
       false},
      {{{"Sec-Fetch-Dest", "frame"}, {"Sec-Fetch-Mode", "navigate"}}, false},
      {{{"Sec-Fetch-Dest", "embed"}}, false},
      {{{"Sec-Fetch-Dest", "script"}}, false},
      {{{"Sec-Fetch-Mode", "nested-navigate"}}, false},  // frames in older browsers
      {{{"Sec-Fetch-Dest", "document"}, {"Sec-Fetch-Mode", "no-cors"}}, false},
      {{{"Sec-Fetch-Dest", ""}}, false},
  };
  for (const auto& [headers, admitted] : cases) {
    auto inner = std::make_unique<RecordingHandler>();
    RecordingHandler* seen = inner.get();
    auto guard = requireTopLevelNavigation(std::move(inner));
    ApiResponse r;
    guard->serve(makeRequest("GET", "/sso-complete?code=c", headers), r);
    EXPECT_EQ(seen->seen.size(), admitted ? 1u : 0u) << ::testing::PrintToString(headers);
    EXPECT_EQ(r.status, admitted ? 200 : 403) << ::testing::PrintToString(headers);
    if (!admitted) {
      EXPECT_TRUE(r.body.starts_with("403 Forbidden: ")) << r.body;
    }
  }
}

}  // namespace
}  // namespace norvane
