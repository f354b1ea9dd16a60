#include "agent/stream_url.h"

#include <algorithm>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <cctype>
#include <string_view>

#include "core/text.h"

namespace norvane {

namespace {

bool hasControlCharacter(std::string_view text) {
  return std::any_of(text.begin(), text.end(),
                     [](unsigned char c) { return c < 0x20 || c == 0x7F; });
}

bool isSchemeCharacter(unsigned char c) {
  return std::isalnum(c) || c == '+' || c == '-' || c == '.';
}

bool canBeginPath(unsigned char c) {
  return std::isalnum(c) ||
         std::string_view("-._~!$&'()*+,;=:@/%").find(char(c)) != std::string_view::npos;
}

// "a:?", "https:#", "a:\xe7": a scheme and then one character that cannot begin a path. Boost.URL
// 1.81 miscounts the path of such a URL and asserts in a Debug build; none of them names a host.
bool isSchemeAndOneStrayCharacter(std::string_view text) {
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 2 != text.size()) return false;
  if (!std::isalpha(static_cast<unsigned char>(text[0]))) return false;
  for (size_t i = 1; i < colon; ++i) {
    if (!isSchemeCharacter(static_cast<unsigned char>(text[i]))) return false;
  }
  return !canBeginPath(static_cast<unsigned char>(text.back()));
}

}  // namespace

Result<std::string> streamURL(const std::string& serverURL) {
  // No URL may hold one; they never reach the parser, which asserts on some ("a:\x01").
  if (hasControlCharacter(serverURL)) {
    return fail("invalid server URL: invalid control character in URL");
  }
  if (isSchemeAndOneStrayCharacter(serverURL)) {
    return fail("invalid server URL: no host after the scheme");
  }
  boost::system::result<boost::urls::url_view> parsed = boost::urls::parse_uri_reference(serverURL);
  // The URL itself stays out of the message: its user information may hold a password.
  if (!parsed) return fail("invalid server URL: " + parsed.error().message());
  // RFC 3986 lets only an empty path or one starting with "/" follow an authority; Boost 1.81
  // lets "host:80a/" through as port 80 and the path "a/".
  if (parsed->has_authority() && !parsed->encoded_path().empty() &&
      parsed->encoded_path().front() != '/') {
    return fail("invalid server URL: invalid port or path after the host");
  }

  const std::string scheme = asciiLowercase(parsed->scheme());

  boost::urls::url url(*parsed);
  url.set_scheme(scheme == "https" ? "wss" : "ws");
  url.set_path("/ws/agent");
  url.remove_fragment();
  return std::string(url.buffer());
}

}  // namespace norvane
