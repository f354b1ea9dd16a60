#include <boost/url/url.hpp>

#include "net/redirect_chain.h"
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
  if (rc != ERROR_INSUFFICIENT_BUFFER) return fail(winHttpError("reading the Location header", rc));
  std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_LOCATION, WINHTTP_HEADER_NAME_BY_INDEX,
                           value.data(), &size, WINHTTP_NO_HEADER_INDEX)) {
    return fail(winHttpError("reading the Location header", GetLastError()));
  }
  value.resize(size / sizeof(wchar_t));
  return toUtf8(value);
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
      (*session)->connection.get(), toUtf16(method).c_str(), target->pathAndQuery.c_str(), nullptr,
      WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, target->secure ? WINHTTP_FLAG_SECURE : 0));
  HINTERNET r = request.get();
  if (r == nullptr) return fail(winHttpError("WinHttpOpenRequest", GetLastError()));
  // Redirects are followed by sendHttpRequest itself, and no cookie jar is kept.
  DWORD features = WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_COOKIES;
  if (!WinHttpSetOption(r, WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof features)) {
    return fail(winHttpError("preparing the request", GetLastError()));
  }
  if (Result<void> prepared = prepareRequest(r, **session, headers); !prepared) {
    return fail(prepared.error());
  }

  int left = millisecondsLeft(deadline);
  WinHttpSetTimeouts(r, left, std::min(left, kConnectLimitMs), std::min(left, kHandshakeLimitMs),
                     std::min(left, kHandshakeLimitMs));
  if (!WinHttpSendRequest(r, WINHTTP_NO_ADDITIONAL_HEADERS, 0, const_cast<char*>(body.data()),
                          static_cast<DWORD>(body.size()), static_cast<DWORD>(body.size()), 0)) {
    return fail(winHttpError("sending the request", GetLastError()));
  }
  // From here on only the overall limit applies: the server may take its time to answer.
  left = millisecondsLeft(deadline);
  WinHttpSetTimeouts(r, left, left, left, left);
  if (!WinHttpReceiveResponse(r, nullptr)) {
    return fail(winHttpError("receiving the response", GetLastError()));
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

}  // namespace

Result<HttpResponse> sendHttpRequest(const HttpRequest& request, std::chrono::seconds overall) {
  Clock::time_point deadline = Clock::now() + overall;
  auto chain = RedirectChain::start(request);
  if (!chain) return fail(chain.error());
  for (;;) {
    const HttpRequest& current = chain->request();
    auto answer =
        exchange(current.method, chain->url(), chain->headersToSend(), current.body, deadline);
    if (!answer) return fail(chain->failure(answer.error()));
    auto followed = chain->follow(answer->status, answer->location);
    if (!followed) return fail(followed.error());
    if (!*followed) return HttpResponse{answer->status, std::move(answer->body)};
  }
}

}  // namespace norvane
