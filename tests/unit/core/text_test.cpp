#include "core/text.h"

#include <gtest/gtest.h>

namespace norvane {
namespace {

TEST(TrimSpace, RemovesAsciiAndUnicodeWhiteSpaceAtBothEnds) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {" \t\r\n", ""},
      {"token\r\n", "token"},
      {"\n\nkey=\n\n", "key="},
      {"\xC2\xA0 a b \xE2\x80\xA8\xE3\x80\x80", "a b"},  // U+00A0, U+2028, U+3000
      {"\xE2\x80\x8B"
       "a",
       "\xE2\x80\x8B"
       "a"},               // U+200B is not white space
      {"a\xC2", "a\xC2"},  // a broken sequence stays
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(trimSpace(in), out) << in;
}

TEST(AsciiCase, FoldsOnlyTheAsciiLetters) {
  EXPECT_TRUE(equalsIgnoringCase("Content-Length", "content-LENGTH"));
  EXPECT_FALSE(equalsIgnoringCase("Cookie", "Cookie2"));
  EXPECT_FALSE(equalsIgnoringCase("@", "`"));                // one apart from 'A' and 'a' as bytes
  EXPECT_FALSE(equalsIgnoringCase("\xC3\x84", "\xC3\xA4"));  // U+00C4 and U+00E4 stay apart
  EXPECT_TRUE(startsWithIgnoringCase("HTTPS://host", "https://"));
  EXPECT_FALSE(startsWithIgnoringCase("http", "http://"));
  EXPECT_TRUE(endsWithIgnoringCase("REG.EXE", ".exe"));
  EXPECT_FALSE(endsWithIgnoringCase("exe", ".exe"));
  EXPECT_EQ(asciiLowercase("WsS-\xC3\x84Z"), "wss-\xC3\x84z");
}

}  // namespace
}  // namespace norvane
