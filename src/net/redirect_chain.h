#pragma once

// How an HTTP client follows redirects, the same for every transport: at most 10; 301, 302 and
// 303 go on as GET without a body (HEAD stays HEAD), 307 and 308 repeat the request; the
// credentials and cookies of the first request go only to its host and the hosts below it, and
// once dropped they stay dropped. Errors name the request as `Post "http://host/path"`.

#include <string>
#include <string_view>

#include <boost/url/url.hpp>

#include "core/error.h"
#include "net/http_request.h"

namespace norvane {

constexpr int kMaxRedirects = 10;

// `Post "http://host/path"`: the method in title case and the URL with its password masked.
std::string requestName(std::string_view method, std::string_view url);

class RedirectChain {
 public:
  // Begins with the first request (an empty method is GET); fails when its URL is not an
  // absolute http or https URL.
  static Result<RedirectChain> start(HttpRequest request);

  // The request to send now, and its URL parsed.
  const HttpRequest& request() const { return request_; }
  const boost::urls::url& url() const { return url_; }

  // The request's headers, with Basic credentials from the URL's user information unless an
  // Authorization header is set.
  HttpHeaders headersToSend() const;

  // Takes the answer to request(): false when it is the final answer, true when request() has
  // moved on to the answer's Location. Fails when the Location is unusable or the redirects are
  // used up.
  Result<bool> follow(int status, std::string_view location);

  // `cause` under the name of the request: its first method and the URL being fetched.
  Error failure(Error cause) const;

 private:
  RedirectChain(HttpRequest request, boost::urls::url url);

  HttpRequest request_;
  boost::urls::url url_;
  std::string firstMethod_;
  std::string firstHost_;
  int redirects_ = 0;
};

}  // namespace norvane
