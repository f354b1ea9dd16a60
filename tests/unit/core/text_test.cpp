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

}  // namespace
}  // namespace norvane
