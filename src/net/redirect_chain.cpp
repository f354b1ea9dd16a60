#include "net/redirect_chain.h"

#include <algorithm>
#include <initializer_list>

#include <boost/url/parse.hpp>

#include "core/text.h"

namespace norvane {
namespace {

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool hasHeader(const HttpHeaders& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& header) { return equalsIgnoringCase(header.first, name); });
}

void removeHeaders(HttpHeaders& headers, std::initializer_list<std::string_view> names) {
  std::erase_if(headers, [&](const auto& header) {
    return std::any_of(names.begin(), names.end(), [&](std::string_view name) {
      return equalsIgnoringCase(header.first, name);
    });
  });
}

// A host with a colon or a percent sign is an IPv6 address (with its zone), never a name below
// another.
bool isSameOrBelow(std::string_view host, std::string_view parent) {
  if (equalsIgnoringCase(host, parent)) return true;
  if (host.find_first_of(":%") != std::string_view::npos) return false;
  return !parent.empty() && host.size() > parent.size() &&
         host[host.size() - parent.size() - 1] == '.' &&
         equalsIgnoringCase(host.substr(host.size() - parent.size()), parent);
}

Result<void> checkScheme(const boost::urls::url_view& url) {
  const boost::urls::scheme id = url.scheme_id();
  if (id != boost::urls::scheme::http && id != boost::urls::scheme::https) {
    return fail("unsupported protocol scheme \"" + asciiLowercase(url.scheme()) + "\"");
  }
  return {};
}

}  // namespace

std::string requestName(std::string_view method, std::string_view url) {
  std::string name = asciiLowercase(method);
  if (!name.empty()) name[0] = method[0];
  std::string shown(url);
  if (auto parsed = boost::urls::parse_uri_reference(url); parsed && parsed->has_password()) {
    boost::urls::url masked = *parsed;
    masked.set_password("xxxxx");
    shown = std::string(masked.buffer());
  }
  return name + " \"" + shown + "\"";
}

Result<RedirectChain> RedirectChain::start(HttpRequest request) {
  if (request.method.empty()) request.method = "GET";
  auto parsed = boost::urls::parse_uri(request.url);
  if (!parsed) {
    return fail(requestName(request.method, request.url) +
                ": invalid URL: " + parsed.error().message());
  }
  if (Result<void> scheme = checkScheme(*parsed); !scheme) {
    return fail(Error::wrap(requestName(request.method, request.url), scheme.error()));
  }
  boost::urls::url url(*parsed);
  return RedirectChain(std::move(request), std::move(url));
}

RedirectChain::RedirectChain(HttpRequest request, boost::urls::url url)
    : request_(std::move(request)),
      url_(std::move(url)),
      firstMethod_(request_.method),
      firstHost_(url_.host_address()) {}

HttpHeaders RedirectChain::headersToSend() const {
  HttpHeaders headers = request_.headers;
  if (url_.has_userinfo() && !hasHeader(headers, "Authorization")) {
    headers.emplace_back("Authorization", basicCredentials(url_.user(), url_.password()));
  }
  return headers;
}

Result<bool> RedirectChain::follow(int status, std::string_view location) {
  if (!isRedirect(status) || location.empty()) return false;
  auto reference = boost::urls::parse_uri_reference(location);
  boost::urls::url next;
  if (!reference || !boost::urls::resolve(url_, *reference, next)) {
    return fail(
        failure(Error("failed to parse Location header \"" + std::string(location) + "\"")));
  }
  next.remove_fragment();
  const std::string nextName = requestName(firstMethod_, next.buffer());
  if (redirects_ == kMaxRedirects) {
    return fail(nextName + ": stopped after " + std::to_string(kMaxRedirects) + " redirects");
  }
  if (Result<void> scheme = checkScheme(next); !scheme) {
    return fail(Error::wrap(nextName, scheme.error()));
  }

  ++redirects_;
  if (status != 307 && status != 308) {
    if (request_.method != "GET" && request_.method != "HEAD") request_.method = "GET";
    request_.body.clear();
    removeHeaders(request_.headers, {"Content-Type", "Content-Length"});
  }
  if (!isSameOrBelow(next.host_address(), firstHost_)) {
    removeHeaders(request_.headers, {"Authorization", "Www-Authenticate", "Cookie", "Cookie2"});
  }
  url_ = std::move(next);
  request_.url = std::string(url_.buffer());
  return true;
}

Error RedirectChain::failure(Error cause) const {
  return Error::wrap(requestName(firstMethod_, url_.buffer()), std::move(cause));
}

}  // namespace norvane
