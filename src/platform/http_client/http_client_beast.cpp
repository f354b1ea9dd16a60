#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "platform/host/host.h"
#include "platform/http_client/http_client.h"
#include "platform/net/dial_beast.h"

namespace norvane {
namespace {

namespace asio = net::asio;
namespace beast = net::beast;
namespace http = beast::http;
using net::Clock;

constexpr auto kConnectBound = std::chrono::seconds(30);
constexpr auto kTlsHandshakeBound = std::chrono::seconds(10);
constexpr int kMaxRedirects = 10;

struct Answer {
  int status = 0;
  std::string location;
  std::string body;
};

Error stepError(const std::string& step, const beast::error_code& ec) {
  if (ec == beast::error::timeout) return Error(step + ": timed out");
  return Error(step + ": " + ec.message());
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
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

http::request<http::string_body> buildRequest(const HttpRequest& request, const net::ClientUrl& url,
                                              bool absoluteForm,
                                              const std::optional<ProxyServer>& proxy) {
  http::request<http::string_body> message;
  message.version(11);
  message.method_string(request.method);
  message.target(absoluteForm ? url.target.scheme + "://" + url.hostHeader + url.requestTarget
                              : url.requestTarget);
  message.set(http::field::host, url.hostHeader);
  for (const auto& [name, value] : request.headers) {
    if (!equalsIgnoringCase(name, "Host")) message.insert(name, value);
  }
  if (url.userInfo && !hasHeader(request.headers, "Authorization")) {
    message.set(http::field::authorization, net::basicCredentials(*url.userInfo));
  }
  if (absoluteForm && proxy->credentials) {
    message.set(http::field::proxy_authorization, net::basicCredentials(*proxy->credentials));
  }
  message.body() = request.body;
  message.prepare_payload();
  return message;
}

// Writes the request and reads the answer. Once the header has arrived there is an answer: a
// failure while reading the body leaves what was read as the body.
template <class Stream>
Result<Answer> exchange(asio::io_context& io, Stream& stream,
                        const http::request<http::string_body>& message) {
  auto ec = net::runToCompletion(
      io, [&](auto handler) { http::async_write(stream, message, std::move(handler)); });
  if (ec) return fail(stepError("write request", ec));

  beast::flat_buffer buffer;
  for (;;) {
    http::response_parser<http::string_body> parser;
    parser.body_limit(boost::none);
    if (message.method() == http::verb::head) parser.skip(true);
    ec = net::runToCompletion(io, [&](auto handler) {
      http::async_read_header(stream, buffer, parser, std::move(handler));
    });
    if (ec) return fail(stepError("read response", ec));
    const int status = parser.get().result_int();
    if (status >= 100 && status < 200 && status != 101) continue;  // interim answers

    if (!parser.is_done()) {
      net::runToCompletion(
          io, [&](auto handler) { http::async_read(stream, buffer, parser, std::move(handler)); });
    }
    Answer answer;
    answer.status = status;
    answer.location = std::string(parser.get()[http::field::location]);
    answer.body = std::move(parser.get().body());
    return answer;
  }
}

Result<Answer> sendOnce(const HttpRequest& request, const net::ClientUrl& url,
                        Clock::time_point deadline) {
  auto proxy =
      selectProxy(processProxyEnvironment(), url.target.scheme, url.target.host, url.target.port);
  if (!proxy) return fail(proxy.error());
  const bool secure = url.target.scheme == "https";
  const bool absoluteForm = !secure && *proxy && (*proxy)->kind == ProxyServer::Kind::http;
  const auto message = buildRequest(request, url, absoluteForm, *proxy);
  const net::DialDeadlines deadlines{Clock::now() + kConnectBound, deadline};

  asio::io_context io;
  if (!secure) {
    net::TcpStream stream(io);
    if (Result<void> connected =
            net::connectStream(io, stream, url.target, *proxy, false, deadlines);
        !connected) {
      return fail(connected.error());
    }
    return exchange(io, stream, message);
  }
  auto context = net::makeTlsContext();
  if (!context) return fail(context.error());
  net::TlsStream stream(io, *context);
  auto& tcp = beast::get_lowest_layer(stream);
  if (Result<void> connected = net::connectStream(io, tcp, url.target, *proxy, true, deadlines);
      !connected) {
    return fail(connected.error());
  }
  if (Result<void> secured = net::handshakeTls(io, stream, url.target.host,
                                               Clock::now() + kTlsHandshakeBound, deadline);
      !secured) {
    return fail(secured.error());
  }
  return exchange(io, stream, message);
}

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Credentials follow a redirect only to the same host or a host below it.
bool sameOrBelow(const std::string& host, const std::string& original) {
  if (equalsIgnoringCase(host, original)) return true;
  return host.size() > original.size() && host[host.size() - original.size() - 1] == '.' &&
         equalsIgnoringCase(std::string_view(host).substr(host.size() - original.size()), original);
}

Result<std::string> resolveLocation(const std::string& base, const std::string& location) {
  auto baseUrl = boost::urls::parse_uri(base);
  auto reference = boost::urls::parse_uri_reference(location);
  if (!baseUrl || !reference) return fail("failed to parse Location header \"" + location + "\"");
  boost::urls::url resolved;
  if (auto result = boost::urls::resolve(*baseUrl, *reference, resolved); !result) {
    return fail("failed to parse Location header \"" + location + "\"");
  }
  resolved.remove_fragment();
  return std::string(resolved.buffer());
}

// Names a failed request the way Go's client does, `Post "http://host/path"`, with a password in
// the URL masked.
std::string operation(const std::string& method, const std::string& url) {
  std::string op = method.substr(0, 1);
  for (char c : method.substr(1))
    op += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string shown = url;
  if (auto parsed = boost::urls::parse_uri_reference(url); parsed && parsed->has_password()) {
    boost::urls::url masked = *parsed;
    masked.set_password("xxxxx");
    shown = std::string(masked.buffer());
  }
  return op + " \"" + shown + "\"";
}

}  // namespace

Result<HttpResponse> sendHttpRequest(const HttpRequest& request, std::chrono::seconds overall) {
  const auto deadline = Clock::now() + overall;
  HttpRequest current = request;
  if (current.method.empty()) current.method = "GET";
  const std::string firstMethod = current.method;
  std::string originalHost;
  try {
    for (int redirects = 0;; ++redirects) {
      auto url = net::parseClientUrl(current.url);
      if (!url) return fail(Error::wrap(operation(firstMethod, current.url), url.error()));
      if (url->target.scheme != "http" && url->target.scheme != "https") {
        return fail(operation(firstMethod, current.url) + ": unsupported protocol scheme \"" +
                    url->target.scheme + "\"");
      }
      if (redirects == 0) originalHost = url->target.host;

      auto answer = sendOnce(current, *url, deadline);
      if (!answer) return fail(Error::wrap(operation(firstMethod, current.url), answer.error()));
      if (!isRedirect(answer->status) || answer->location.empty()) {
        return HttpResponse{answer->status, std::move(answer->body)};
      }
      auto next = resolveLocation(current.url, answer->location);
      if (!next) return fail(Error::wrap(operation(firstMethod, current.url), next.error()));
      if (redirects == kMaxRedirects) {
        return fail(operation(firstMethod, *next) + ": stopped after " +
                    std::to_string(kMaxRedirects) + " redirects");
      }

      current.url = std::move(*next);
      // 301, 302 and 303 continue as GET without a body; 307 and 308 repeat the request.
      if (answer->status != 307 && answer->status != 308) {
        if (current.method != "GET" && current.method != "HEAD") current.method = "GET";
        current.body.clear();
        removeHeaders(current.headers, {"Content-Type", "Content-Length"});
      }
      auto nextUrl = net::parseClientUrl(current.url);
      if (nextUrl && !sameOrBelow(nextUrl->target.host, originalHost)) {
        removeHeaders(current.headers, {"Authorization", "Www-Authenticate", "Cookie", "Cookie2"});
      }
    }
  } catch (const std::exception& e) {
    return fail(operation(firstMethod, current.url) + ": " + e.what());
  }
}

}  // namespace norvane
