#include <boost/url/grammar/ci_string.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "platform/http_client/http_client.h"
#include "platform/winhttp/winhttp_support.h"

namespace norvane {
namespace {

using namespace winhttp;

constexpr int kConnectLimitMs = 30 * 1000;
// WinHTTP has no timeout of its own for the TLS handshake, which runs inside WinHttpSendRequest
// on the send and receive timeouts; holding those to 10 seconds until the request is out bounds
// the handshake the same way (and each write of the request body).
constexpr int kHandshakeLimitMs = 10 * 1000;
constexpr int kMaxRedirects = 10;

struct Answer {
  int status = 0;
  std::string location;
  std::string body;
};

Result<std::string> queryLocation(HINTERNET request) {
  DWORD size = 0;
  WinHttpQueryHeaders(request, WINHTTP_QUERY_LOCATION, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size,
                      WINHTTP_NO_HEADER_INDEX);
  DWORD rc = GetLastError();
  if (rc == ERROR_WINHTTP_HEADER_NOT_FOUND) return std::string();
  if (rc != ERROR_INSUFFICIENT_BUFFER) return fail(systemError("reading the Location header", rc));
  std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_LOCATION, WINHTTP_HEADER_NAME_BY_INDEX,
                           value.data(), &size, WINHTTP_NO_HEADER_INDEX)) {
    return fail(systemError("reading the Location header", GetLastError()));
  }
  value.resize(size / sizeof(wchar_t));
  return narrow(value);
}

// Reads the body to its end. A failure part-way ends the body where it broke, so that the caller
// still sees the status and what arrived.
std::string readBody(HINTERNET request) {
  std::string body;
  for (;;) {
    DWORD available = 0;
    if (!WinHttpQueryDataAvailable(request, &available) || available == 0) break;
    size_t used = body.size();
    body.resize(used + available);
    DWORD got = 0;
    if (!WinHttpReadData(request, body.data() + used, available, &got)) {
      body.resize(used);
      break;
    }
    body.resize(used + got);
    if (got == 0) break;
  }
  return body;
}

// One request and its answer, without following redirects, on the calling thread. `request`
// receives the request handle so that another thread can abort the exchange by closing it.
Result<Answer> exchangeBlocking(const std::string& method, const boost::urls::url& url,
                                const HttpHeaders& headers, const std::string& body,
                                Clock::time_point deadline, Handle& request) {
  auto target = targetOf(url, "http", "https");
  if (!target) return fail(target.error());
  auto session = openSession(*target);
  if (!session) return fail(session.error());

  request.reset(WinHttpOpenRequest(
      (*session)->connection.get(), widen(method).c_str(), target->pathAndQuery.c_str(), nullptr,
      WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, target->secure ? WINHTTP_FLAG_SECURE : 0));
  HINTERNET r = request.get();
  if (r == nullptr) return fail(systemError("WinHttpOpenRequest", GetLastError()));
  // Redirects are followed by sendHttpRequest itself, and no cookie jar is kept.
  DWORD features = WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_COOKIES;
  if (!WinHttpSetOption(r, WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof features)) {
    return fail(systemError("preparing the request", GetLastError()));
  }
  if (Result<void> prepared = prepareRequest(r, **session, headers); !prepared) {
    return fail(prepared.error());
  }

  int left = millisecondsLeft(deadline);
  WinHttpSetTimeouts(r, left, std::min(left, kConnectLimitMs), std::min(left, kHandshakeLimitMs),
                     std::min(left, kHandshakeLimitMs));
  if (!WinHttpSendRequest(r, WINHTTP_NO_ADDITIONAL_HEADERS, 0, const_cast<char*>(body.data()),
                          static_cast<DWORD>(body.size()), static_cast<DWORD>(body.size()), 0)) {
    return fail(systemError("sending the request", GetLastError()));
  }
  // From here on only the overall limit applies: the server may take its time to answer.
  left = millisecondsLeft(deadline);
  WinHttpSetTimeouts(r, left, left, left, left);
  if (!WinHttpReceiveResponse(r, nullptr)) {
    return fail(systemError("receiving the response", GetLastError()));
  }
  auto status = statusCode(r);
  if (!status) return fail(status.error());
  auto location = queryLocation(r);
  if (!location) return fail(location.error());
  return Answer{*status, std::move(*location), readBody(r)};
}

Result<Answer> exchange(const std::string& method, const boost::urls::url& url,
                        const HttpHeaders& headers, const std::string& body,
                        Clock::time_point deadline) {
  auto request = std::make_shared<Handle>();
  auto answer = runUntil<Result<Answer>>(
      deadline, [=] { return exchangeBlocking(method, url, headers, body, deadline, *request); },
      [request] { request->close(); });
  if (!answer) return fail("the exchange timed out");
  return std::move(*answer);
}

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Names a failed request the way errors of Go's HTTP client do: `Post "http://host/path"`.
std::string operation(const std::string& method, const boost::urls::url_view& url) {
  std::string op = method.substr(0, 1);
  for (char c : method.substr(1))
    op += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return op + " \"" + std::string(url.buffer()) + "\"";
}

bool sameHost(const boost::urls::url_view& a, const boost::urls::url_view& b) {
  return a.host() == b.host();
}

}  // namespace

Result<HttpResponse> sendHttpRequest(const HttpRequest& request, std::chrono::seconds overall) {
  Clock::time_point deadline = Clock::now() + overall;
  auto parsed = boost::urls::parse_uri(request.url);
  if (!parsed) return fail("parse \"" + request.url + "\": " + parsed.error().message());
  boost::urls::url url = *parsed;
  std::string method = request.method.empty() ? "GET" : request.method;
  std::string body = request.body;
  HttpHeaders headers = request.headers;

  // Errors name the request by its first method and the URL being fetched, as Go's client does.
  const std::string firstMethod = method;
  for (int redirects = 0;; ++redirects) {
    auto answer = exchange(method, url, headers, body, deadline);
    if (!answer) return fail(Error::wrap(operation(firstMethod, url), answer.error()));
    if (!isRedirect(answer->status) || answer->location.empty()) {
      return HttpResponse{answer->status, std::move(answer->body)};
    }
    auto reference = boost::urls::parse_uri_reference(answer->location);
    boost::urls::url next;
    if (!reference || !boost::urls::resolve(url, *reference, next)) {
      return fail(operation(firstMethod, url) + ": failed to parse Location header \"" +
                  answer->location + "\"");
    }
    next.remove_fragment();
    if (redirects == kMaxRedirects) {
      return fail(operation(firstMethod, next) + ": stopped after 10 redirects");
    }

    // 301, 302 and 303 turn into a GET without a body (HEAD stays HEAD); 307 and 308 repeat
    // the request as it was.
    if (answer->status <= 303) {
      if (method != "HEAD" && (answer->status == 303 || method != "GET")) method = "GET";
      body.clear();
      std::erase_if(headers, [](const auto& h) {
        return boost::urls::grammar::ci_is_equal(h.first, "Content-Type");
      });
    }
    // Credentials meant for one host are not handed to another.
    if (!sameHost(url, next)) {
      std::erase_if(headers, [](const auto& h) {
        return boost::urls::grammar::ci_is_equal(h.first, "Authorization") ||
               boost::urls::grammar::ci_is_equal(h.first, "Cookie");
      });
    }
    url = std::move(next);
  }
}

}  // namespace norvane
