#include "agent/sso_urls.h"

#include <gtest/gtest.h>

#include "support/percent_encoding.h"

namespace norvane {
namespace {

TEST(SsoUrls, CallbackAndLoginURL) {
  EXPECT_EQ(ssoCallbackURL(8081), "http://127.0.0.1:8081/sso-complete");
  EXPECT_EQ(ssoCallbackURL(1), "http://127.0.0.1:1/sso-complete");
  EXPECT_EQ(ssoLoginURL("https://cp.example.com", ssoCallbackURL(8081)),
            "https://cp.example.com/sso/login?callback="
            "http%3A%2F%2F127.0.0.1%3A8081%2Fsso-complete");
  // The server URL is taken as it is, a path included.
  EXPECT_EQ(ssoLoginURL("http://10.0.0.1:9000/base", ssoCallbackURL(65535)),
            "http://10.0.0.1:9000/base/sso/login?callback="
            "http%3A%2F%2F127.0.0.1%3A65535%2Fsso-complete");
}

TEST(SsoUrls, QueryEscape) {
  struct Case {
    std::string_view text;
    std::string_view escaped;
  };
  const Case cases[] = {
      {"AZaz09-_.~", "AZaz09-_.~"},
      {"a b", "a+b"},
      {"a+b", "a%2Bb"},
      {"%", "%25"},
      {"?&=#/:@!*'()", "%3F%26%3D%23%2F%3A%40%21%2A%27%28%29"},
      {"\xC3\xA9\xFF", "%C3%A9%FF"},
      {std::string_view("\0\n", 2), "%00%0A"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(queryEscape(c.text), c.escaped) << c.text;
}

TEST(SsoUrls, QueryEscapeOfEveryByte) {
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    const std::string expected = c == ' ' ? "+" : test::percentEncodedByte(c, test::kUnreserved);
    EXPECT_EQ(queryEscape(std::string(1, c)), expected) << b;
  }
}

}  // namespace
}  // namespace norvane
