#include "agent/sso_urls.h"

#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

namespace norvane {

std::string queryEscape(std::string_view text) {
  boost::urls::encoding_opts options;
  options.space_as_plus = true;
  return boost::urls::encode(text, boost::urls::unreserved_chars, options);
}

std::string ssoCallbackURL(int port) {
  return "http://127.0.0.1:" + std::to_string(port) + "/sso-complete";
}

std::string ssoLoginURL(std::string_view serverURL, std::string_view callbackURL) {
  return std::string(serverURL) + "/sso/login?callback=" + queryEscape(callbackURL);
}

}  // namespace norvane
