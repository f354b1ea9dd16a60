#include "api/request_target.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "support/percent_encoding.h"

namespace norvane {
namespace {

TEST(CleanRequestPath, RemovesDotsAndDoubledSlashesAndKeepsATrailingSlash) {
  const std::pair<std::string, std::string> cases[] = {
      {"/", "/"},
      {"", "/"},
      {"/api/status", "/api/status"},
      {"/api/status/", "/api/status/"},
      {"//api//status", "/api/status"},
      {"/api/./status", "/api/status"},
      {"/api/x/../status", "/api/status"},
      {"/..", "/"},
      {"/../../a", "/a"},
      {"/a/.", "/a"},
      {"/a/..", "/"},
      {"/a/b/../", "/a/"},
      {"//", "/"},
      {"/a//", "/a/"},
      {"/.../a", "/.../a"},
      {"a/b", "/a/b"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(cleanRequestPath(in), out) << in;
}

TEST(ParseRequestTarget, SplitsAndDecodesThePathAndKeepsTheQueryRaw) {
  struct Case {
    std::string target;
    bool ok;
    std::string path, query;
  };
  const Case cases[] = {
      {"/api/status", true, "/api/status", ""},
      {"/sso-complete?code=a%2Bb+c", true, "/sso-complete", "code=a%2Bb+c"},
      {"/api/%73tatus", true, "/api/status", ""},
      {"/a+b", true, "/a+b", ""},
      {"http://127.0.0.1:8081/api/v1/health?x", true, "/api/v1/health", "x"},
      {"HTTP://host", true, "/", ""},
      {"/bad%zz", false, "", ""},
      {"/bad%4", false, "", ""},
      {"*", false, "", ""},
      {"api/status", false, "", ""},
  };
  for (const Case& c : cases) {
    auto t = parseRequestTarget(c.target);
    ASSERT_EQ(t.has_value(), c.ok) << c.target;
    if (!t) continue;
    EXPECT_EQ(t->path, c.path) << c.target;
    EXPECT_EQ(t->rawQuery, c.query) << c.target;
  }
}

TEST(ParseRequestTarget, EveryByteDecodesFromBothHexCasesAndStandsForItselfUnescaped) {
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    char upper[4], lower[4];
    std::snprintf(upper, sizeof upper, "%02X", b);
    std::snprintf(lower, sizeof lower, "%02x", b);
    for (const char* hex : {upper, lower}) {
      auto escaped = parseRequestTarget(std::string("/%") + hex);
      ASSERT_TRUE(escaped) << hex;
      EXPECT_EQ(escaped->path, std::string("/") + c) << hex;
      EXPECT_EQ(firstQueryValue(std::string("code=%") + hex, "code"), std::string(1, c)) << hex;
    }
    if (c == '%' || c == '?') continue;
    auto raw = parseRequestTarget(std::string("/") + c);
    ASSERT_TRUE(raw) << b;
    EXPECT_EQ(raw->path, std::string("/") + c) << b;
  }
  EXPECT_EQ(firstQueryValue("code=a+b", "code"), "a b");
  EXPECT_FALSE(parseRequestTarget("/%"));
}

TEST(FirstQueryValue, DecodesLikeAFormAndTakesTheFirst) {
  struct Case {
    std::string query;
    std::optional<std::string> code;
  };
  const Case cases[] = {
      {"code=abc", "abc"},
      {"code=a+b%21", "a b!"},
      {"x=1&code=first&code=second", "first"},
      {"code=", ""},
      {"code", ""},
      {"codex=1", std::nullopt},
      {"", std::nullopt},
      {"code=%zz&code=ok", "ok"},  // a pair that does not decode is skipped
      {"code=a;b&code=ok", "ok"},  // so is one holding a ";"
      {"%63ode=escaped-key", "escaped-key"},
  };
  for (const Case& c : cases) EXPECT_EQ(firstQueryValue(c.query, "code"), c.code) << c.query;
}

TEST(EscapePath, EscapesWhatAPathCannotHold) {
  EXPECT_EQ(escapePath("/a b/?#%\xC3\xA9"), "/a%20b/%3F%23%25%C3%A9");
  EXPECT_EQ(escapePath("/-_.~$&+,/:;=@"), "/-_.~$&+,/:;=@");
  const std::string kept = std::string(test::kUnreserved) + "$&+,/:;=@";
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    EXPECT_EQ(escapePath(std::string(1, c)), test::percentEncodedByte(c, kept)) << b;
  }
}

}  // namespace
}  // namespace norvane
