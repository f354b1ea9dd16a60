#include "core/base64.h"

#include <gtest/gtest.h>

namespace norvane {
namespace {

std::vector<uint8_t> bytesOf(std::string_view text) { return {text.begin(), text.end()}; }

TEST(Base64, EncodesRfc4648Vectors) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xfb\xff\xbf", 3), "+/+/"},
  };
  for (const auto& [plain, encoded] : cases) {
    EXPECT_EQ(encodeBase64(bytesOf(plain)), encoded) << plain;
    EXPECT_EQ(decodeBase64(encoded), bytesOf(plain)) << encoded;
  }
}

TEST(Base64, DecodesLikeAStandardPaddedDecoder) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"Zm9v\r\nYmFy", "foobar"},
      {"\nZ\rm\n8\r=\n", "fo"},
      {"Zm8=\r\n", "fo"},
      {"Zh==", "f"},   // unused low bits set
      {"Zm9=", "fo"},  // unused low bits set
      {"Zg", std::nullopt},
      {"Zg=", std::nullopt},
      {"Z===", std::nullopt},
      {"====", std::nullopt},
      {"Zg==Zg==", std::nullopt},
      {"Zg==\r\nZm8=", std::nullopt},
      {"Zm=v", std::nullopt},
      {"Zm9v ", std::nullopt},
      {"Zm 9v", std::nullopt},
      {"Zm9v\t", std::nullopt},
      {"Zm-_", std::nullopt},
      {"Zm9v=", std::nullopt},
  };
  for (const auto& [text, plain] : cases) {
    std::optional<std::vector<uint8_t>> decoded = decodeBase64(text);
    if (plain) {
      EXPECT_EQ(decoded, bytesOf(*plain)) << text;
    } else {
      EXPECT_EQ(decoded, std::nullopt) << text;
    }
  }
}

TEST(Base64, DecodesIntoABufferOnlyWhatFitsIt) {
  uint8_t buffer[4] = {9, 9, 9, 9};
  EXPECT_EQ(decodeBase64Into("Zm9vYg==", std::span(buffer, 4)), 4u);
  EXPECT_EQ(std::string(buffer, buffer + 4), "foob");
  EXPECT_EQ(decodeBase64Into("Zm8=", std::span(buffer, 4)), 2u);
  EXPECT_EQ(decodeBase64Into("Zm9vYmE=", std::span(buffer, 4)), std::nullopt) << "5 bytes";
  EXPECT_EQ(decodeBase64Into("Zm9vYmFy", std::span(buffer, 4)), std::nullopt) << "6 bytes";
  EXPECT_EQ(decodeBase64Into("Zm9", std::span(buffer, 4)), std::nullopt);
  EXPECT_EQ(decodeBase64Into("", std::span(buffer, 0)), 0u);
}

}  // namespace
}  // namespace norvane
