#pragma once

// What percent-encoding makes of one byte, for the tests that go through every byte value.

#include <cstdio>
#include <string>
#include <string_view>

namespace norvane::test {

// RFC 3986's unreserved characters.
inline constexpr std::string_view kUnreserved =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_.~";

// The byte itself where `kept` holds it, "%XX" in upper-case hex otherwise.
inline std::string percentEncodedByte(char c, std::string_view kept) {
  if (kept.find(c) != std::string_view::npos) return std::string(1, c);
  char hex[4];
  std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
  return hex;
}

}  // namespace norvane::test
