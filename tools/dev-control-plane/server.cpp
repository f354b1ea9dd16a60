#include "server.h"

#include <sys/stat.h>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>
#include <iostream>
#include <optional>
#include <string>
#include <tuple>

#include "agent_stream.h"
#include "any_stream.h"
#include "control_api.h"
#include "server_shared.h"
#include "sign_in_page.h"

namespace devcp {
namespace {

using tcp = asio::ip::tcp;
using asio::awaitable;
using namespace std::chrono_literals;

// --- The public port ----------------------------------------------------------------------

HttpReply answerPublic(Server& server, const Request& request, const std::string& path) {
  if (path == "/api/v1/nodes/register") {
    if (request.method() != http::verb::post) return text(405, "use POST");
    return server.control_plane.registerNode(request.body());
  }
  if (path == "/sso/login") {
    if (request.method() != http::verb::get) return text(405, "use GET");
    size_t question = request.target().find('?');
    return signInPage(question == std::string_view::npos ? ""
                                                         : request.target().substr(question + 1));
  }
  if (path == "/sso/authorize") {
    if (request.method() != http::verb::post) return text(405, "use POST");
    return authorizeSignIn(server.control_plane, request.body());
  }
  return text(404, "not found");
}

std::string kindOf(const std::string& path) {
  if (path == "/api/v1/nodes/register") return "register";
  if (path == "/ws/agent") return "stream";
  if (path.rfind("/sso/", 0) == 0) return "sso";
  return "other";
}

RecordedRequest recordOf(const Request& request, const std::string& path) {
  RecordedRequest record{kindOf(path),
                         std::string(request.method_string()),
                         std::string(request.target()),
                         {},
                         request.body()};
  for (const auto& field : request) {
    record.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  return record;
}

awaitable<void> servePublic(Server& server, AnyStream stream) {
  beast::flat_buffer buffer;
  for (;;) {
    stream.tcp().expires_after(60s);
    http::request_parser<http::string_body> parser;
    parser.body_limit(1 << 20);
    auto [ec, size] = co_await http::async_read(stream, buffer, parser, nothrow);
    if (ec) co_return;
    Request request = parser.release();
    std::string path = pathOf(request.target());
    server.control_plane.record(recordOf(request, path));
    if (path == "/ws/agent") {
      co_await serveAgentStream(server, std::move(stream), std::move(request));
      co_return;
    }
    Response response = makeResponse(request, answerPublic(server, request, path));
    auto [write_ec, written] = co_await http::async_write(stream, response, nothrow);
    if (write_ec || !response.keep_alive()) co_return;
  }
}

awaitable<void> serveTls(Server& server, tcp::socket socket) {
  beast::ssl_stream<beast::tcp_stream> stream(std::move(socket), *server.tls);
  beast::get_lowest_layer(stream).expires_after(30s);
  auto [ec] = co_await stream.async_handshake(ssl::stream_base::server, nothrow);
  if (ec) co_return;
  co_await servePublic(server, AnyStream(std::move(stream)));
}

// --- The control port ---------------------------------------------------------------------

awaitable<void> serveControl(Server& server, beast::tcp_stream stream) {
  boost::system::error_code ec;
  tcp::endpoint peer = stream.socket().remote_endpoint(ec);
  if (ec || !peer.address().is_loopback()) co_return;
  beast::flat_buffer buffer;
  for (;;) {
    stream.expires_after(60s);
    Request request;
    auto [read_ec, size] = co_await http::async_read(stream, buffer, request, nothrow);
    if (read_ec) co_return;
    Response response = makeResponse(request, answerControl(server, request));
    auto [write_ec, written] = co_await http::async_write(stream, response, nothrow);
    if (write_ec || !response.keep_alive()) co_return;
  }
}

// --- Listening and watching -----------------------------------------------------------------

// The parts of a file's status that change when it is rewritten or replaced.
struct FileStamp {
  int64_t seconds = -1, nanoseconds = 0, size = 0, inode = 0;
  bool operator==(const FileStamp&) const = default;
};

FileStamp stampOf(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return {};
  return {st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_size, static_cast<int64_t>(st.st_ino)};
}

awaitable<void> acceptPublic(Server& server, tcp::acceptor& acceptor) {
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(nothrow);
    if (ec == asio::error::operation_aborted) co_return;
    if (ec) continue;
    if (server.tls) {
      asio::co_spawn(acceptor.get_executor(), serveTls(server, std::move(socket)), asio::detached);
    } else {
      asio::co_spawn(acceptor.get_executor(),
                     servePublic(server, AnyStream(beast::tcp_stream(std::move(socket)))),
                     asio::detached);
    }
  }
}

awaitable<void> acceptControl(Server& server, tcp::acceptor& acceptor) {
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(nothrow);
    if (ec == asio::error::operation_aborted) co_return;
    if (ec) continue;
    asio::co_spawn(acceptor.get_executor(),
                   serveControl(server, beast::tcp_stream(std::move(socket))), asio::detached);
  }
}

// Polls the network file and, when it changed and still parses, sends every open stream its new
// sync message. A file that does not parse is reported and the old network kept.
awaitable<void> watchNetwork(Server& server) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  FileStamp seen = stampOf(server.options.network_path);
  for (;;) {
    timer.expires_after(200ms);
    co_await timer.async_wait(nothrow);
    FileStamp now = stampOf(server.options.network_path);
    if (now == seen) continue;
    seen = now;
    std::string error;
    std::optional<Network> network = loadNetworkFile(server.options.network_path, error);
    if (!network) {
      std::cerr << "network file " << server.options.network_path << ": " << error
                << "; keeping the previous network" << std::endl;
      continue;
    }
    server.control_plane.replaceNetwork(std::move(*network));
    ++server.network_version;
    std::cerr << "network file reloaded; sending " << server.streams.size() << " stream(s)"
              << std::endl;
    if (server.modes.auto_sync) {
      for (const auto& stream : server.streams) server.sendSync(*stream);
    }
  }
}

std::string urlOf(const char* scheme, const tcp::endpoint& endpoint) {
  std::string host = endpoint.address().to_string();
  if (endpoint.address().is_v6()) host = "[" + host + "]";
  return std::string(scheme) + "://" + host + ":" + std::to_string(endpoint.port());
}

tcp::acceptor listenOn(asio::io_context& io, const std::string& host, unsigned short port) {
  tcp::endpoint endpoint(asio::ip::make_address(host), port);
  tcp::acceptor acceptor(io);
  acceptor.open(endpoint.protocol());
  acceptor.set_option(asio::socket_base::reuse_address(true));
  acceptor.bind(endpoint);
  acceptor.listen();
  return acceptor;
}

}  // namespace

int runServer(const ServerOptions& options, ControlPlane& control_plane) {
  try {
    asio::io_context io(1);
    // Declared after the I/O context so that its streams are gone before the context is.
    Server server{.control_plane = control_plane, .options = options};
    if (!options.tls_cert.empty()) {
      server.tls.emplace(ssl::context::tls_server);
      server.tls->use_certificate_chain_file(options.tls_cert);
      server.tls->use_private_key_file(options.tls_key, ssl::context::pem);
    }
    if (!asio::ip::make_address(options.control_host).is_loopback()) {
      std::cerr << "the control port must listen on a loopback address" << std::endl;
      return 2;
    }
    tcp::acceptor public_acceptor = listenOn(io, options.listen_host, options.listen_port);
    tcp::acceptor control_acceptor = listenOn(io, options.control_host, options.control_port);
    std::cout << "listening on "
              << urlOf(server.tls ? "https" : "http", public_acceptor.local_endpoint()) << "\n"
              << "control on " << urlOf("http", control_acceptor.local_endpoint()) << std::endl;

    asio::co_spawn(io, acceptPublic(server, public_acceptor), asio::detached);
    asio::co_spawn(io, acceptControl(server, control_acceptor), asio::detached);
    asio::co_spawn(io, watchNetwork(server), asio::detached);
    asio::signal_set signals(io, SIGINT, SIGTERM);
    signals.async_wait([&](const boost::system::error_code&, int) { io.stop(); });
    io.run();
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "norvane-dev-control-plane: " << e.what() << std::endl;
    return 1;
  }
}

}  // namespace devcp
