#include "agent/stream_url.h"

#include <algorithm>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <cctype>

namespace norvane {

Result<std::string> streamURL(const std::string& serverURL) {
  boost::system::result<boost::urls::url_view> parsed = boost::urls::parse_uri_reference(serverURL);
  // The URL itself stays out of the message: its user information may hold a password.
  if (!parsed) return fail("invalid server URL: " + parsed.error().message());
  // RFC 3986 lets only an empty path or one starting with "/" follow an authority; Boost 1.81
  // lets "host:80a/" through as port 80 and the path "a/".
  if (parsed->has_authority() && !parsed->encoded_path().empty() &&
      parsed->encoded_path().front() != '/') {
    return fail("invalid server URL: invalid port or path after the host");
  }

  std::string scheme(parsed->scheme());
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });

  boost::urls::url url(*parsed);
  url.set_scheme(scheme == "https" ? "wss" : "ws");
  url.set_path("/ws/agent");
  url.remove_fragment();
  return std::string(url.buffer());
}

}  // namespace norvane
