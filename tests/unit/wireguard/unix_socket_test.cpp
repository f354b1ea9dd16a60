// User-space WireGuard on Linux: the contract against a fake interface behind a unix socket,
// and what only the socket transport does.
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "backend_contract.h"
#include "platform/wireguard/wireguard_client.h"
#include "platform/wireguard/wireguard_transports_posix.h"
#include "wireguard/uapi.h"
#include "wireguard/uapi_backend.h"

namespace norvane {
namespace {

// A folder of its own for the sockets of one test.
class SocketFolder {
 public:
  SocketFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "wg-sock-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~SocketFolder() { std::filesystem::remove_all(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

int boundSocket(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  path.copy(address.sun_path, sizeof address.sun_path - 1);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  return fd;
}

// Serves a FakeWireGuardDevice at <folder>/<name>.sock, one connection after another and any
// number of requests on each, as user-space WireGuard does. A stalled listener reads requests
// and never answers; a hanging-up one closes each connection once it has a request.
class FakeUapiListener {
 public:
  enum class Mode { kServe, kStall, kHangUp };

  FakeUapiListener(const std::string& path, Mode mode = Mode::kServe)
      : fd_(boundSocket(path)), mode_(mode) {
    EXPECT_EQ(::listen(fd_, 4), 0);
    thread_ = std::thread([this] { run(); });
  }
  ~FakeUapiListener() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }

  FakeWireGuardDevice::Snapshot snapshot() {
    std::lock_guard lock(mutex_);
    return device_.snapshot();
  }
  std::string request(const std::string& text) {
    std::lock_guard lock(mutex_);
    return device_.uapi(text);
  }

 private:
  void run() {
    for (;;) {
      int connection = ::accept(fd_, nullptr, nullptr);
      if (connection < 0) return;
      serve(connection);
      ::close(connection);
    }
  }

  void serve(int connection) {
    std::string pending;
    char buffer[4096];
    for (;;) {
      size_t end = pending.find("\n\n");
      if (end == std::string::npos) {
        ssize_t n = ::read(connection, buffer, sizeof buffer);
        if (n <= 0) return;
        pending.append(buffer, static_cast<size_t>(n));
        continue;
      }
      std::string text = pending.substr(0, end + 2);
      pending.erase(0, end + 2);
      if (mode_ == Mode::kHangUp) return;
      if (mode_ == Mode::kStall) continue;
      std::string reply = request(text);
      if (::send(connection, reply.data(), reply.size(), MSG_NOSIGNAL) != ssize_t(reply.size())) {
        return;
      }
    }
  }

  int fd_;
  Mode mode_;
  std::mutex mutex_;
  FakeWireGuardDevice device_;
  std::thread thread_;
};

class UnixSocketTarget final : public ContractTarget {
 public:
  UnixSocketTarget() : listener_(folder_.path() + "/wg0.sock") {}
  std::string interfaceName() const override { return "wg0"; }
  WireGuardClient client() override {
    std::vector<std::unique_ptr<WireGuardBackend>> backends;
    backends.push_back(makeUapiBackend(makeUnixSocketTransport(folder_.path())));
    return WireGuardClient(std::move(backends));
  }
  void change(const std::string& request) override {
    EXPECT_EQ(listener_.request(request), "errno=0\n\n");
  }
  FakeWireGuardDevice::Snapshot snapshot() override { return listener_.snapshot(); }
  std::string keepaliveRefusal() const override {
    return "the WireGuard interface rejected the configuration: errno=22";
  }

 private:
  SocketFolder folder_;
  FakeUapiListener listener_;
};

INSTANTIATE_BACKEND_CONTRACT(UnixSocket,
                             (ContractTargetMaker{"UnixSocket", [] {
                                                    return std::unique_ptr<ContractTarget>(
                                                        std::make_unique<UnixSocketTarget>());
                                                  }}));

WireGuardClient clientOf(const std::string& folder,
                         std::chrono::milliseconds limit = WireGuardClient::kRequestTimeLimit) {
  std::vector<std::unique_ptr<WireGuardBackend>> backends;
  backends.push_back(makeUapiBackend(makeUnixSocketTransport(folder)));
  return WireGuardClient(std::move(backends), limit);
}

TEST(UnixSocketTransport, WithoutItsSocketThereIsNoSuchInterface) {
  SocketFolder folder;
  FakeUapiListener listener(folder.path() + "/wg0.sock");
  EXPECT_EQ(outcome(clientOf(folder.path()).configureDevice("wg1", sampleConfig())),
            "WireGuard interface wg1 not found");
  // Names that would reach outside the folder never name an interface in it.
  std::filesystem::create_directory(folder.path() + "/inner");
  EXPECT_EQ(outcome(clientOf(folder.path() + "/inner").configureDevice("../wg0", sampleConfig())),
            "WireGuard interface ../wg0 not found");
  EXPECT_EQ(outcome(clientOf(folder.path() + "/absent").configureDevice("wg0", sampleConfig())),
            "WireGuard interface wg0 not found");
  EXPECT_TRUE(listener.snapshot().peers.empty());
}

TEST(UnixSocketTransport, ASocketNobodyListensOnIsAFailure) {
  SocketFolder folder;
  std::string path = folder.path() + "/wg0.sock";
  ::close(boundSocket(path));  // the socket file stays, nobody listens
  EXPECT_EQ(outcome(clientOf(folder.path()).configureDevice("wg0", sampleConfig())),
            "connecting to " + path + ": Connection refused (error " +
                std::to_string(ECONNREFUSED) + ")");
}

TEST(UnixSocketTransport, AnInterfaceThatHangsUpGivesAMalformedReply) {
  SocketFolder folder;
  FakeUapiListener listener(folder.path() + "/wg0.sock", FakeUapiListener::Mode::kHangUp);
  EXPECT_EQ(outcome(clientOf(folder.path()).configureDevice("wg0", sampleConfig())),
            "malformed reply from the WireGuard interface");
}

TEST(UnixSocketTransport, AnInterfaceThatStopsAnsweringFailsAtTheTimeLimit) {
  SocketFolder folder;
  FakeUapiListener listener(folder.path() + "/wg0.sock", FakeUapiListener::Mode::kStall);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(outcome(clientOf(folder.path(), std::chrono::milliseconds(300))
                        .configureDevice("wg0", sampleConfig())),
            "reading from the WireGuard socket: no answer from WireGuard within 300 ms");
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(300));
  EXPECT_LT(waited, std::chrono::seconds(3));
}

TEST(UnixSocketTransport, AFullListenQueueFailsAtTheTimeLimit) {
  SocketFolder folder;
  std::string path = folder.path() + "/wg0.sock";
  // Nobody accepts: once the queue is full, connecting waits for room that never comes.
  int fd = boundSocket(path);
  ASSERT_EQ(::listen(fd, 0), 0);
  std::vector<int> queued;
  for (int i = 0; i < 4; ++i) {
    int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
    queued.push_back(client);
  }
  EXPECT_EQ(outcome(clientOf(folder.path(), std::chrono::milliseconds(200))
                        .configureDevice("wg0", sampleConfig())),
            "connecting to " + path + ": no answer from WireGuard within 200 ms");
  for (int client : queued) ::close(client);
  ::close(fd);
}

TEST(OpenWireGuardClient, ReportsNotFoundWhenNoBackEndHasTheInterface) {
  WireGuardClient client = openWireGuardClient();
  EXPECT_EQ(outcome(client.configureDevice("norvane-absent-test0", sampleConfig())),
            "WireGuard interface norvane-absent-test0 not found");
  EXPECT_TRUE(client.close());
}

}  // namespace
}  // namespace norvane
