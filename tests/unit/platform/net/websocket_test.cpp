#include "platform/websocket/websocket.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include <boost/asio/write.hpp>

#include "net_test_support.h"

namespace norvane {
namespace {

using namespace std::chrono_literals;
using test::Frame;
using test::ScriptedServer;
using test::tcp;

constexpr int kText = 1, kBinary = 2, kContinuation = 0, kClose = 8, kPing = 9, kPong = 10;

std::string wsUrl(std::uint16_t port, const std::string& rest = "/ws/agent") {
  return "ws://127.0.0.1:" + std::to_string(port) + rest;
}

// Waits until the client has closed its side, so that the server thread can end.
void drainUntilClosed(tcp::socket& socket) {
  char byte;
  boost::system::error_code ec;
  while (!ec) socket.read_some(boost::asio::buffer(&byte, 1), ec);
}

TEST(WebSocketDial, SendsTheRequestWithTheHeadersAndWithoutExtensions) {
  std::promise<test::http::request<test::http::string_body>> seen;
  ScriptedServer server([&](tcp::socket& socket) {
    seen.set_value(test::acceptUpgrade(socket));
    drainUntilClosed(socket);
  });
  auto connection = dialWebSocket(wsUrl(server.port(), "/ws/agent?v=2&x=%20y"),
                                  {{"Authorization", "Bearer tok-123"}});
  ASSERT_TRUE(connection) << connection.error().message();
  const auto request = seen.get_future().get();
  (*connection)->close();

  EXPECT_EQ(request.method_string(), "GET");
  EXPECT_EQ(request.target(), "/ws/agent?v=2&x=%20y");
  EXPECT_EQ(request["Host"], "127.0.0.1:" + std::to_string(server.port()));
  EXPECT_EQ(request["Authorization"], "Bearer tok-123");
  EXPECT_EQ(request.count("Sec-WebSocket-Extensions"), 0u);
  EXPECT_EQ(request.count("Sec-WebSocket-Protocol"), 0u);
}

TEST(WebSocketDial, FailsOnAnAnswerOtherThan101) {
  ScriptedServer server([](tcp::socket& socket) {
    test::readRequest(socket);
    test::http::response<test::http::string_body> response{test::http::status::forbidden, 11};
    response.body() = "token rejected";
    test::writeResponse(socket, std::move(response));
  });
  auto connection = dialWebSocket(wsUrl(server.port()), {});
  ASSERT_FALSE(connection);
  EXPECT_NE(connection.error().message().find("403"), std::string::npos)
      << connection.error().message();
}

TEST(WebSocketDial, FailsOnA101WithoutAValidUpgrade) {
  ScriptedServer server([](tcp::socket& socket) {
    test::readRequest(socket);
    const std::string answer =
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Accept: bm90IHRoZSByaWdodCBrZXk=\r\n\r\n";
    boost::asio::write(socket, boost::asio::buffer(answer));
    drainUntilClosed(socket);
  });
  auto connection = dialWebSocket(wsUrl(server.port()), {});
  ASSERT_FALSE(connection);
  EXPECT_NE(connection.error().message().find("handshake"), std::string::npos)
      << connection.error().message();
}

// The client's end of a connection to `port` among this process's descriptors.
int clientSocketTo(std::uint16_t port) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0 &&
        peer.sin_family == AF_INET && ntohs(peer.sin_port) == port) {
      return fd;
    }
  }
  return -1;
}

TEST(WebSocketDial, ProbesAnIdleConnectionWithKeepalives) {
  ScriptedServer server([](tcp::socket& socket) {
    test::acceptUpgrade(socket);
    drainUntilClosed(socket);
  });
  auto connection = dialWebSocket(wsUrl(server.port()), {});
  ASSERT_TRUE(connection) << connection.error().message();
  const int fd = clientSocketTo(server.port());
  ASSERT_GE(fd, 0);
  const auto option = [fd](int level, int name) {
    int value = -1;
    socklen_t length = sizeof value;
    getsockopt(fd, level, name, &value, &length);
    return value;
  };
  EXPECT_EQ(option(SOL_SOCKET, SO_KEEPALIVE), 1);
  EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPIDLE), 30);
  EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPINTVL), 10);
  EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPCNT), 3);
  (*connection)->close();
}

TEST(WebSocketDial, RefusesUserInformationWithoutConnecting) {
  ScriptedServer server([](tcp::socket&) {});
  auto connection = dialWebSocket(
      "ws://agent:secret@127.0.0.1:" + std::to_string(server.port()) + "/ws/agent", {});
  ASSERT_FALSE(connection);
  EXPECT_NE(connection.error().message().find("user information"), std::string::npos);
  EXPECT_EQ(connection.error().message().find("secret"), std::string::npos);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(server.accepted(), 0);
}

TEST(WebSocketDial, GivesUpAtTheDialBoundOnASilentServer) {
  ScriptedServer server([](tcp::socket& socket) { drainUntilClosed(socket); });
  const auto start = std::chrono::steady_clock::now();
  auto connection = dialWebSocketWithin(wsUrl(server.port()), {}, 300ms);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(connection);
  EXPECT_NE(connection.error().message().find("gave up after 300ms"), std::string::npos)
      << connection.error().message();
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 3s);
}

TEST(WebSocketRead, JoinsFragmentsAndAnswersPingsWithTheSameData) {
  std::promise<Frame> pong;
  const std::string big(17 * 1024 * 1024, 'x');  // above Beast's default 16 MB message limit
  ScriptedServer server([&](tcp::socket& socket) {
    test::acceptUpgrade(socket);
    test::writeFrame(socket, {false, kText, "{\"node_"});
    test::writeFrame(socket, {true, kPing, "are-you-there"});  // allowed between fragments
    test::writeFrame(socket, {false, kContinuation, "id\":"});
    test::writeFrame(socket, {true, kContinuation, "\"n1\"}"});
    pong.set_value(test::readFrame(socket));
    test::writeFrame(socket, {true, kBinary, std::string("\x00\xff{}", 4)});
    test::writeFrame(socket, {true, kBinary, big});
    drainUntilClosed(socket);
  });
  auto connection = dialWebSocket(wsUrl(server.port()), {});
  ASSERT_TRUE(connection) << connection.error().message();
  auto& stream = **connection;

  auto first = stream.readMessage();
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(*first, "{\"node_id\":\"n1\"}");
  const Frame answer = pong.get_future().get();
  EXPECT_EQ(answer.opcode, kPong);
  EXPECT_EQ(answer.payload, "are-you-there");

  auto second = stream.readMessage();
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(*second, std::string("\x00\xff{}", 4));
  auto third = stream.readMessage();
  ASSERT_TRUE(third) << third.error().message();
  EXPECT_EQ(third->size(), big.size());
  stream.close();
}

TEST(WebSocketRead, AnswersACloseFrameWithTheSameCodeAndNamesIt) {
  struct Case {
    std::uint16_t code;
    std::string reason;
    std::string expected;
  };
  for (const Case& c :
       {Case{1000, "", "close 1000 (normal)"}, Case{4001, "token revoked", "close 4001"},
        Case{1011, "oops", "close 1011 (internal server error)"}}) {
    std::promise<Frame> reply;
    ScriptedServer server([&](tcp::socket& socket) {
      test::acceptUpgrade(socket);
      test::writeFrame(socket, {true, kClose, test::closePayload(c.code, c.reason)});
      reply.set_value(test::readFrame(socket));
    });
    auto connection = dialWebSocket(wsUrl(server.port()), {});
    ASSERT_TRUE(connection) << connection.error().message();
    auto message = (*connection)->readMessage();
    ASSERT_FALSE(message);
    EXPECT_NE(message.error().message().find(c.expected), std::string::npos)
        << message.error().message();
    const Frame answer = reply.get_future().get();
    EXPECT_EQ(answer.opcode, kClose);
    EXPECT_EQ(answer.payload, test::closePayload(c.code, "")) << "no reason text is sent back";
    (*connection)->close();
  }
}

TEST(WebSocketRead, TheCloseAnswerIsBoundedWhenTheServerKeepsTheConnection) {
  std::promise<void> clientDone;
  ScriptedServer server([&](tcp::socket& socket) {
    test::acceptUpgrade(socket);
    test::writeFrame(socket, {true, kClose, test::closePayload(1001, "")});
    test::readFrame(socket);
    clientDone.get_future().wait();  // keeps its side open instead of closing
  });
  auto connection = dialWebSocket(wsUrl(server.port()), {});
  ASSERT_TRUE(connection) << connection.error().message();
  const auto start = std::chrono::steady_clock::now();
  auto message = (*connection)->readMessage();
  const auto took = std::chrono::steady_clock::now() - start;
  clientDone.set_value();
  ASSERT_FALSE(message);
  EXPECT_NE(message.error().message().find("close 1001"), std::string::npos)
      << message.error().message();
  EXPECT_LT(took, 3s);
  (*connection)->close();
}

// A server that sends pings and never reads the pongs: once the client's pong cannot be
// written within the bound, the connection is cut instead of blocking the read for ever.
TEST(WebSocketRead, AStuckPongEndsTheRead) {
  ScriptedServer server([](tcp::socket& socket) {
    test::acceptUpgrade(socket);
    socket.set_option(boost::asio::socket_base::receive_buffer_size(4096));
    const std::string payload(125, 'p');
    boost::system::error_code ec;
    while (!ec) {
      const std::string frame = std::string("\x89\x7d", 2) + payload;
      boost::asio::write(socket, boost::asio::buffer(frame), ec);
    }
  });
  auto connection = dialWebSocket(wsUrl(server.port()), {});
  ASSERT_TRUE(connection) << connection.error().message();
  auto read = std::async(std::launch::async, [&] { return (*connection)->readMessage(); });
  const bool ended = read.wait_for(20s) == std::future_status::ready;
  (*connection)->close();
  ASSERT_TRUE(ended) << "the read blocked on the pong";
  EXPECT_FALSE(read.get());
}

TEST(WebSocketClose, WakesAReadBlockedInAnotherThread) {
  std::promise<void> serverSawEof;
  ScriptedServer server([&](tcp::socket& socket) {
    test::acceptUpgrade(socket);
    drainUntilClosed(socket);
    serverSawEof.set_value();
  });
  auto connection = dialWebSocket(wsUrl(server.port()), {});
  ASSERT_TRUE(connection) << connection.error().message();
  std::shared_ptr<StreamConnection> stream = *connection;

  auto read = std::async(std::launch::async, [stream] { return stream->readMessage(); });
  ASSERT_EQ(read.wait_for(200ms), std::future_status::timeout) << "the read must block";
  stream->close();
  ASSERT_EQ(read.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(read.get());
  EXPECT_EQ(serverSawEof.get_future().wait_for(5s), std::future_status::ready);

  stream->close();  // a second close is harmless
  EXPECT_FALSE(stream->readMessage());
}

TEST(WebSocketClose, ClosesTheConnectionAtOnceWhenNoReadRuns) {
  std::promise<void> serverSawEof;
  ScriptedServer server([&](tcp::socket& socket) {
    test::acceptUpgrade(socket);
    drainUntilClosed(socket);
    serverSawEof.set_value();
  });
  auto connection = dialWebSocket(wsUrl(server.port()), {});
  ASSERT_TRUE(connection) << connection.error().message();
  (*connection)->close();
  EXPECT_EQ(serverSawEof.get_future().wait_for(5s), std::future_status::ready);
  EXPECT_FALSE((*connection)->readMessage());
}

TEST(WebSocketClose, ConcurrentClosesAndReadsFromManyThreads) {
  ScriptedServer server([](tcp::socket& socket) {
    test::acceptUpgrade(socket);
    drainUntilClosed(socket);
  });
  for (int round = 0; round < 20; ++round) {
    auto connection = dialWebSocket(wsUrl(server.port()), {});
    ASSERT_TRUE(connection) << connection.error().message();
    std::shared_ptr<StreamConnection> stream = *connection;
    std::thread reader([stream] { stream->readMessage(); });
    std::thread closerA([stream] { stream->close(); });
    std::thread closerB([stream] { stream->close(); });
    closerA.join();
    closerB.join();
    reader.join();
  }
}

}  // namespace
}  // namespace norvane
