#include "api/browser_guard.h"

#include <gtest/gtest.h>

#include "api/sso_sign_in.h"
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

TEST(PendingSignIn, AcceptsOneCallbackWithinFifteenMinutes) {
  PendingSignIn::Clock::time_point now{};
  PendingSignIn pending([&] { return now; });
  EXPECT_FALSE(pending.take());  // nothing begun
  pending.begin();
  now += std::chrono::minutes(15);
  EXPECT_TRUE(pending.take());
  EXPECT_FALSE(pending.take());  // used up
  pending.begin();
  now += std::chrono::minutes(15) + std::chrono::seconds(1);
  EXPECT_FALSE(pending.take());  // too old
  pending.begin();
  now += std::chrono::minutes(10);
  pending.begin();  // a new start renews it
  now += std::chrono::minutes(10);
  EXPECT_TRUE(pending.take());
}

}  // namespace
}  // namespace norvane
