#include "agent/stream_url.h"

#include <gtest/gtest.h>

namespace norvane {
namespace {

struct StreamURLCase {
  const char* serverURL;
  const char* expected;
};

TEST(StreamURL, BuildsTheAgentStreamURL) {
  const StreamURLCase cases[] = {
      {"http://cp.example", "ws://cp.example/ws/agent"},
      {"https://cp.example", "wss://cp.example/ws/agent"},
      {"HTTPS://cp.example", "wss://cp.example/ws/agent"},
      {"hTtPs://cp.example", "wss://cp.example/ws/agent"},
      {"HTTP://cp.example", "ws://cp.example/ws/agent"},
      {"ftp://cp.example", "ws://cp.example/ws/agent"},
      {"//cp.example:8080", "ws://cp.example:8080/ws/agent"},
      {"http://cp.example:8080/base/path?team=a%20b&x=1",
       "ws://cp.example:8080/ws/agent?team=a%20b&x=1"},
      {"https://cp.example:8443/ws/agent/extra/", "wss://cp.example:8443/ws/agent"},
      {"https://cp.example/path#section", "wss://cp.example/ws/agent"},
      {"https://cp.example/?q=1#", "wss://cp.example/ws/agent?q=1"},
      {"http://127.0.0.1:9000", "ws://127.0.0.1:9000/ws/agent"},
      {"http://[::1]:9000/", "ws://[::1]:9000/ws/agent"},
      // Kept here; the dialer is the one that refuses user information.
      {"https://user:pw@cp.example/x", "wss://user:pw@cp.example/ws/agent"},
  };
  for (const StreamURLCase& c : cases) {
    Result<std::string> url = streamURL(c.serverURL);
    ASSERT_TRUE(url) << c.serverURL << ": " << url.error().message();
    EXPECT_EQ(*url, c.expected) << c.serverURL;
  }
}

TEST(StreamURL, ReportsAURLThatDoesNotParseWithoutRepeatingIt) {
  for (const char* serverURL :
       {"http://[::1", "http://cp example/", "http://cp.example:80a/", "https://u:secret@[x/"}) {
    Result<std::string> url = streamURL(serverURL);
    ASSERT_FALSE(url) << serverURL << " gave " << *url;
    EXPECT_NE(url.error().message().find("invalid server URL"), std::string::npos);
    EXPECT_EQ(url.error().message().find("secret"), std::string::npos);
  }
}

// Boost.URL's Debug build asserts on some of these ("a:\x01") instead of refusing them.
TEST(StreamURL, RefusesControlCharactersBeforeParsing) {
  using namespace std::string_literals;
  for (const std::string& serverURL :
       {"a:\x01"s, "http:\x1f"s, "https://cp.example\r\nX-Injected: 1"s, "https://cp.example/\t"s,
        "https://u:secret@cp.example/\x7f"s, "https://cp.example\0/x"s, "\n"s}) {
    Result<std::string> url = streamURL(serverURL);
    ASSERT_FALSE(url) << testing::PrintToString(serverURL) << " gave " << *url;
    EXPECT_EQ(url.error().message(), "invalid server URL: invalid control character in URL");
  }
}

// Boost.URL's Debug build asserts on these too: a scheme and a single character after it that
// cannot begin a path.
TEST(StreamURL, RefusesASchemeFollowedByOneStrayCharacter) {
  for (const char* serverURL : {"a:?", "https:#", "a:\xe7", "ta:\xf4", "h+t.t-p: ", "a:<"}) {
    Result<std::string> url = streamURL(serverURL);
    ASSERT_FALSE(url) << testing::PrintToString(serverURL) << " gave " << *url;
    EXPECT_EQ(url.error().message(), "invalid server URL: no host after the scheme");
  }
}

}  // namespace
}  // namespace norvane
