#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include "core/text.h"
#include "net/redirect_chain.h"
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

struct Answer {
  int status = 0;
  std::string location;
  std::string body;
};

http::request<http::string_body> buildRequest(const RedirectChain& chain, const net::ClientUrl& url,
                                              bool absoluteForm,
                                              const std::optional<ProxyServer>& proxy) {
  const HttpRequest& request = chain.request();
  http::request<http::string_body> message;
  message.version(11);
  message.method_string(request.method);
  message.target(absoluteForm ? url.target.scheme + "://" + url.hostHeader + url.requestTarget
                              : url.requestTarget);
  message.set(http::field::host, url.hostHeader);
  for (const auto& [name, value] : chain.headersToSend()) {
    if (!equalsIgnoringCase(name, "Host")) message.insert(name, value);
  }
  if (absoluteForm && proxy->credentials) {
    message.set(http::field::proxy_authorization,
                basicCredentials(proxy->credentials->username, proxy->credentials->password));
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
  if (ec) return fail(net::stepError("write request", ec));

  beast::flat_buffer buffer;
  for (;;) {
    http::response_parser<http::string_body> parser;
    parser.body_limit(boost::none);
    if (message.method() == http::verb::head) parser.skip(true);
    ec = net::runToCompletion(io, [&](auto handler) {
      http::async_read_header(stream, buffer, parser, std::move(handler));
    });
    if (ec) return fail(net::stepError("read response", ec));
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

Result<Answer> sendOnce(const RedirectChain& chain, const net::ClientUrl& url,
                        Clock::time_point deadline) {
  auto proxy =
      selectProxy(processProxyEnvironment(), url.target.scheme, url.target.host, url.target.port);
  if (!proxy) return fail(proxy.error());
  const bool secure = url.target.scheme == "https";
  const bool absoluteForm = !secure && *proxy && (*proxy)->kind == ProxyServer::Kind::http;
  const auto message = buildRequest(chain, url, absoluteForm, *proxy);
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

}  // namespace

Result<HttpResponse> sendHttpRequest(const HttpRequest& request, std::chrono::seconds overall) {
  const auto deadline = Clock::now() + overall;
  auto chain = RedirectChain::start(request);
  if (!chain) return fail(chain.error());
  try {
    for (;;) {
      auto url = net::parseClientUrl(chain->request().url);
      if (!url) return fail(chain->failure(url.error()));
      auto answer = sendOnce(*chain, *url, deadline);
      if (!answer) return fail(chain->failure(answer.error()));
      auto followed = chain->follow(answer->status, answer->location);
      if (!followed) return fail(followed.error());
      if (!*followed) return HttpResponse{answer->status, std::move(answer->body)};
    }
  } catch (const std::exception& e) {
    return fail(chain->failure(Error(e.what())));
  }
}

}  // namespace norvane
