#include "sign_in_page.h"

#include <boost/url.hpp>
#include <optional>

namespace devcp {
namespace urls = boost::urls;

namespace {

std::string htmlEscape(std::string_view in) {
  std::string out;
  for (char c : in) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The decoded value of one parameter of a query string (a form body is one as well).
std::optional<std::string> queryParameter(std::string_view query, std::string_view key) {
  const std::string target = "/?" + std::string(query);  // the parsed view refers to it
  auto parsed = urls::parse_origin_form(target);
  if (!parsed) return std::nullopt;
  urls::encoding_opts form;
  form.space_as_plus = true;
  auto params = parsed->params(form);
  auto it = params.find(key);
  if (it == params.end() || !(*it).has_value) return std::nullopt;
  return std::string((*it).value);
}

// The browser is only ever sent back to an absolute web address.
std::optional<urls::url> callbackUrl(std::optional<std::string> text) {
  if (!text) return std::nullopt;
  auto parsed = urls::parse_uri(*text);
  if (!parsed || !parsed->has_authority() || parsed->host().empty()) return std::nullopt;
  if (parsed->scheme_id() != urls::scheme::http && parsed->scheme_id() != urls::scheme::https) {
    return std::nullopt;
  }
  return urls::url(*parsed);
}

constexpr const char* kBadCallback = "\"callback\" must be an absolute http or https URL";

}  // namespace

HttpReply signInPage(std::string_view query) {
  std::optional<urls::url> callback = callbackUrl(queryParameter(query, "callback"));
  if (!callback) return textReply(400, kBadCallback);
  HttpReply reply;
  reply.content_type = "text/html; charset=utf-8";
  reply.body = R"(<!doctype html>
<html lang="en">
<head><meta charset="utf-8"><title>Norvane VPN sign-in</title></head>
<body>
<h1>Norvane VPN</h1>
<p>Development control plane: sign in to enroll this device.</p>
<form method="post" action="/sso/authorize">
<input type="hidden" name="callback" value=")" +
               htmlEscape(callback->buffer()) + R"(">
<button type="submit" id="sign-in">Sign in</button>
</form>
</body>
</html>
)";
  return reply;
}

HttpReply authorizeSignIn(ControlPlane& control_plane, std::string_view form) {
  std::optional<urls::url> callback = callbackUrl(queryParameter(form, "callback"));
  if (!callback) return textReply(400, kBadCallback);
  callback->params().append({"code", control_plane.issueSignInCode()});
  HttpReply reply = textReply(303, "signed in");
  reply.location = std::string(callback->buffer());
  return reply;
}

}  // namespace devcp
