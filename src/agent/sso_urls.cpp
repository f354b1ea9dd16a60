#include "agent/sso_urls.h"

namespace norvane {

namespace {

bool isUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '~';
}

}  // namespace

std::string queryEscape(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (isUnreserved(c)) {
      out += ch;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0xF];
    }
  }
  return out;
}

std::string ssoCallbackURL(int port) {
  return "http://127.0.0.1:" + std::to_string(port) + "/sso-complete";
}

std::string ssoLoginURL(std::string_view serverURL, std::string_view callbackURL) {
  return std::string(serverURL) + "/sso/login?callback=" + queryEscape(callbackURL);
}

}  // namespace norvane
