#include "api/http_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "raw_http.h"
#include "support/fake_control_plane.h"

namespace norvane {
namespace {

using testing::exchange;
using testing::RawConnection;

// Echoes the request into the answer; "/block" waits until released.
class EchoHandler : public HttpHandler {
 public:
  void serve(const ApiRequest& req, ApiResponse& res) override {
    if (req.target == "/block") {
      std::unique_lock lock(mu_);
      ++blocked_;
      changed_.notify_all();
      changed_.wait(lock, [this] { return released_; });
    }
    res.status = req.target == "/teapot" ? 418 : 200;
    res.headers.add("X-Second", "b");
    res.headers.add("X-First", "a");
    res.body = req.method + " " + req.target + " host=" + req.headers.get("HOST") +
               " port=" + std::to_string(req.localPort) + " body=" + req.body;
  }
  void waitBlocked(int n) {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return blocked_ >= n; });
  }
  void release() {
    std::lock_guard lock(mu_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  int blocked_ = 0;
  bool released_ = false;
};

class RunningServer {
 public:
  explicit RunningServer(HttpHandler& h, HttpServerLimits limits = {},
                         std::unique_ptr<PeerOwnerCheck> owners = nullptr) {
    auto s = HttpServer::listen(0, h, limits);
    if (!s) throw std::runtime_error(s.error().message());
    server_ = std::move(*s);
    if (owners) server_->refuseOtherAccounts(std::move(owners));
    thread_ = std::thread([this] { server_->run(); });
  }
  ~RunningServer() {
    server_->stop();
    thread_.join();
  }
  uint16_t port() const { return server_->port(); }
  std::size_t workers() const { return server_->workers(); }

 private:
  std::unique_ptr<HttpServer> server_;
  std::thread thread_;
};

TEST(HttpServerListen, FailsWithTheListenErrorForBadOrTakenPorts) {
  EchoHandler h;
  auto first = HttpServer::listen(0, h);
  ASSERT_TRUE(first);
  const std::string taken = std::to_string((*first)->port());
  const std::pair<int64_t, std::string> cases[] = {
      {70000, "listen tcp: address 70000: invalid port"},
      {-1, "listen tcp: address -1: invalid port"},
      {int64_t(1) << 40, "listen tcp: address 1099511627776: invalid port"},
      {(*first)->port(), "listen tcp 127.0.0.1:" + taken + ": bind: address already in use"},
  };
  for (const auto& [port, message] : cases) {
    auto r = HttpServer::listen(port, h);
    ASSERT_FALSE(r) << port;
    EXPECT_EQ(r.error().message(), message);
  }
}

// Answers from a list, one answer per connection in the order they arrive, and keeps the ends it
// was asked about.
class ScriptedOwners : public PeerOwnerCheck {
 public:
  explicit ScriptedOwners(std::vector<bool> answers) : answers_(std::move(answers)) {}
  bool peerIsOurs(const TcpEndpoint& ours, const TcpEndpoint& peer) override {
    std::lock_guard lock(mu_);
    asked_.push_back({ours, peer});
    return asked_.size() <= answers_.size() && answers_[asked_.size() - 1];
  }
  std::vector<std::pair<TcpEndpoint, TcpEndpoint>> asked() {
    std::lock_guard lock(mu_);
    return asked_;
  }

 private:
  std::mutex mu_;
  std::vector<bool> answers_;
  std::vector<std::pair<TcpEndpoint, TcpEndpoint>> asked_;
};

TEST(HttpServer, AConnectionOfAnotherAccountGetsOnlyTheRefusalForEveryRequest) {
  EchoHandler h;
  auto owners = std::make_unique<ScriptedOwners>(std::vector<bool>{false, true});
  ScriptedOwners& asked = *owners;
  RunningServer server(h, {}, std::move(owners));

  RawConnection foreign(server.port());
  for (const char* target : {"/api/status", "/api/logout", "/"}) {
    foreign.send(std::string("POST ") + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                 "Content-Length: 2\r\n\r\n{}");
    testing::RawResponse refused = foreign.read();
    EXPECT_EQ(refused.status, 403) << target;
    EXPECT_EQ(refused.body, "Forbidden: this client belongs to another user\n") << target;
    EXPECT_NE(refused.head.find("X-Content-Type-Options: nosniff"), std::string::npos);
  }

  RawConnection ours(server.port());
  ours.send("GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  testing::RawResponse served = ours.read();
  EXPECT_EQ(served.status, 200);
  EXPECT_EQ(served.body.rfind("GET /api/status", 0), 0u)
      << "only our own account reaches a handler";

  // Each connection is asked about once, with our end and the peer's end of it.
  std::vector<std::pair<TcpEndpoint, TcpEndpoint>> ends = asked.asked();
  ASSERT_EQ(ends.size(), 2u);
  for (const auto& [local, peer] : ends) {
    EXPECT_EQ(local.port, server.port());
    EXPECT_EQ(local.address, parseIpAddress("127.0.0.1"));
    EXPECT_EQ(peer.address, parseIpAddress("127.0.0.1"));
    EXPECT_NE(peer.port, server.port());
  }
}

TEST(HttpServer, PassesTheRequestAndWritesTheAnswerWithHeadersInOrder) {
  EchoHandler h;
  RunningServer server(h);
  RawConnection c(server.port());
  c.send("POST /x?y=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 5\r\n\r\nhello");
  auto r = c.read();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body,
            "POST /x?y=1 host=127.0.0.1 port=" + std::to_string(server.port()) + " body=hello");
  EXPECT_LT(r.head.find("X-Second: b"), r.head.find("X-First: a"));
  // Kept alive: a second request, a chunked one, on the same connection.
  c.send(
      "PUT /teapot HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n");
  r = c.read();
  EXPECT_EQ(r.status, 418);
  EXPECT_EQ(r.body, "PUT /teapot host=h port=" + std::to_string(server.port()) + " body=abc");
  // HEAD: the length of the body that GET would have, and no body.
  c.send("HEAD /h HTTP/1.1\r\nHost: h\r\n\r\n");
  r = c.read(/*head=*/true);
  const std::string headBody = "HEAD /h host=h port=" + std::to_string(server.port()) + " body=";
  EXPECT_NE(r.head.find("Content-Length: " + std::to_string(headBody.size())), std::string::npos)
      << r.head;
  c.send("GET /after-head HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
  r = c.read();
  EXPECT_EQ(r.body.substr(0, 15), "GET /after-head");
  EXPECT_TRUE(c.closedByServer());
}

TEST(HttpServer, AnswersExpectContinueAndRejectsMalformedRequests) {
  EchoHandler h;
  RunningServer server(h);
  {
    RawConnection c(server.port());
    c.send("POST /e HTTP/1.1\r\nHost: h\r\nContent-Length: 2\r\nExpect: 100-continue\r\n\r\n");
    EXPECT_EQ(c.read().status, 100);
    c.send("ok");
    EXPECT_EQ(c.read().body.substr(0, 7), "POST /e");
  }
  const std::string bad[] = {
      "GET /x HTTP/9.9\r\n\r\n",
      "GET /x HTTP/1.1\r\nContent-Length: nope\r\n\r\n",
      "BAD REQUEST LINE\r\n\r\n",
  };
  for (const std::string& request : bad) {
    auto r = exchange(server.port(), request);
    EXPECT_EQ(r.status, 400) << request;
    EXPECT_EQ(r.body, "400 Bad Request");
  }
}

HttpServerLimits twoLanes(std::size_t quick, std::size_t slow, std::size_t slowWaiting) {
  HttpServerLimits limits;
  limits.slowRequest = [](const ApiRequest& r) { return r.target.starts_with("/block"); };
  limits.quickWorkers = quick;
  limits.slowWorkers = slow;
  limits.slowWaiting = slowWaiting;
  limits.workerIdleTime = std::chrono::milliseconds(200);
  return limits;
}

TEST(HttpServer, BlockedSlowHandlersNeitherStallQuickOnesNorTakeMoreThreadsThanTheirPool) {
  EchoHandler h;
  RunningServer server(h, twoLanes(1, 2, 10));
  std::vector<std::future<testing::RawResponse>> blocked;
  for (int i = 0; i < 6; ++i) {
    blocked.push_back(std::async(std::launch::async, [&] {
      return exchange(server.port(), "GET /block HTTP/1.1\r\nHost: h\r\n\r\n");
    }));
  }
  h.waitBlocked(2);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(exchange(server.port(), "GET /free HTTP/1.1\r\nHost: h\r\n\r\n").status, 200);
  }
  EXPECT_LE(server.workers(), 3u);
  h.release();
  for (auto& f : blocked) EXPECT_EQ(f.get().status, 200);
  // At rest the server holds no handler thread.
  EXPECT_TRUE(testing::eventually([&] { return server.workers() == 0; }));
}

TEST(HttpServer, ASlowRequestBeyondTheWaitingRoomIsAnswered503AtOnce) {
  EchoHandler h;
  RunningServer server(h, twoLanes(1, 1, 0));
  auto held = std::async(std::launch::async, [&] {
    return exchange(server.port(), "GET /block HTTP/1.1\r\nHost: h\r\n\r\n");
  });
  h.waitBlocked(1);
  testing::RawResponse refused =
      exchange(server.port(), "GET /block-more HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(refused.status, 503);
  EXPECT_EQ(refused.body, "503 Service Unavailable");
  EXPECT_EQ(exchange(server.port(), "GET /free HTTP/1.1\r\nHost: h\r\n\r\n").status, 200);
  h.release();
  EXPECT_EQ(held.get().status, 200);
}

// Answers "/later" from a thread of its own after serve has returned, once three have come.
class LaterHandler : public HttpHandler {
 public:
  ~LaterHandler() override {
    for (std::thread& t : answering_) t.join();
  }
  void serve(const ApiRequest& req, ApiResponse& res) override {
    res.headers.set("X-Set-Before", "yes");
    if (req.target != "/later") {
      res.body = "now";
      return;
    }
    std::lock_guard lock(mu_);
    pending_.push_back({res, res.takeSender()});
    changed_.notify_all();
    if (pending_.size() < 3) return;
    for (auto& [head, send] : pending_) {
      answering_.emplace_back([head, send] {
        ApiResponse answer = head;
        answer.body = "later";
        send(std::move(answer));
      });
    }
    pending_.clear();
  }
  void waitPending(std::size_t n) {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return pending_.size() == n; });
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<std::pair<ApiResponse, ApiResponse::Sender>> pending_;
  std::vector<std::thread> answering_;
};

TEST(HttpServer, AHandlerThatAnswersLaterHoldsNoThreadMeanwhile) {
  LaterHandler h;
  HttpServerLimits limits;
  limits.quickWorkers = 1;
  RunningServer server(h, limits);
  std::vector<std::future<testing::RawResponse>> later;
  for (int i = 0; i < 2; ++i) {
    later.push_back(std::async(std::launch::async, [&] {
      return exchange(server.port(), "GET /later HTTP/1.1\r\nHost: h\r\n\r\n");
    }));
  }
  // The one thread serves another request while two answers are outstanding.
  h.waitPending(2);
  testing::RawResponse now = exchange(server.port(), "GET /now HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(now.body, "now");
  EXPECT_EQ(exchange(server.port(), "GET /later HTTP/1.1\r\nHost: h\r\n\r\n").body, "later");
  for (auto& f : later) {
    testing::RawResponse r = f.get();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "later");
    EXPECT_NE(r.head.find("X-Set-Before: yes"), std::string::npos) << r.head;
  }
}

TEST(HttpServer, SlowAndIdleConnectionsNeverLockOutANewClient) {
  EchoHandler h;
  HttpServerLimits limits;
  limits.maxConnections = 8;
  limits.requestReadTimeout = std::chrono::milliseconds(300);
  limits.idleTimeout = std::chrono::milliseconds(300);
  RunningServer server(h, limits);
  // Fill every slot: idle connections that send nothing and ones stuck inside their headers.
  std::vector<std::unique_ptr<RawConnection>> flood;
  for (int i = 0; i < 20; ++i) {
    flood.push_back(std::make_unique<RawConnection>(server.port()));
    if (i % 2) flood.back()->send("GET /slow HTTP/1.1\r\nHost: h\r\nX-Never: ");
  }
  // The newest client is served at once although the limit was reached long ago.
  EXPECT_EQ(exchange(server.port(), "GET /dashboard HTTP/1.1\r\nHost: h\r\n\r\n").status, 200);
  // A connection that stalls inside its headers is closed once the read time is up, and an idle
  // kept-alive connection once the idle time is up.
  RawConnection slow(server.port());
  slow.send("GET /slow HTTP/1.1\r\nHost: h\r\n");
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(slow.closedByServer());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  RawConnection idle(server.port());
  idle.send("GET /once HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(idle.read().status, 200);
  EXPECT_TRUE(idle.closedByServer());
}

TEST(HttpServer, AtTheLimitWithEveryConnectionBusyANewOneIsClosed) {
  EchoHandler h;
  HttpServerLimits limits;
  limits.maxConnections = 2;
  RunningServer server(h, limits);
  std::vector<std::future<testing::RawResponse>> blocked;
  for (int i = 0; i < 2; ++i) {
    blocked.push_back(std::async(std::launch::async, [&] {
      return exchange(server.port(), "GET /block HTTP/1.1\r\nHost: h\r\n\r\n");
    }));
  }
  h.waitBlocked(2);
  RawConnection extra(server.port());
  EXPECT_TRUE(extra.closedByServer());
  h.release();
  for (auto& f : blocked) EXPECT_EQ(f.get().status, 200);
}

}  // namespace
}  // namespace norvane
