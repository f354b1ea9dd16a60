#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "platform/wireguard/wireguard_backends_posix.h"
#include "wireguard/uapi.h"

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

// Serves one connection: reads a request up to its empty line, then writes the reply.
class FakeUapiListener {
 public:
  FakeUapiListener(const std::string& path, std::string reply) : fd_(boundSocket(path)) {
    EXPECT_EQ(::listen(fd_, 1), 0);
    thread_ = std::thread([this, reply = std::move(reply)] {
      int connection = ::accept(fd_, nullptr, nullptr);
      char buffer[4096];
      while (request_.find("\n\n") == std::string::npos) {
        ssize_t n = ::read(connection, buffer, sizeof buffer);
        if (n <= 0) break;
        request_.append(buffer, static_cast<size_t>(n));
      }
      if (!reply.empty()) {
        EXPECT_EQ(::write(connection, reply.data(), reply.size()), ssize_t(reply.size()));
      }
      ::close(connection);
    });
  }
  ~FakeUapiListener() { ::close(fd_); }
  // The request as received, once the connection is over.
  std::string request() {
    thread_.join();
    return request_;
  }

 private:
  int fd_;
  std::thread thread_;
  std::string request_;
};

WireGuardInterfaceConfig sampleConfig() {
  WireGuardInterfaceConfig config;
  config.privateKey.fill(0x11);
  WireGuardPeerConfig peer;
  peer.publicKey.fill(0x22);
  peer.persistentKeepaliveInterval = 25;
  peer.allowedIps = {{IpAddress{false, {10, 0, 0, 0}}, 8}};
  config.peers = {peer};
  return config;
}

TEST(UserspaceBackend, MissingSocketMeansNoSuchInterface) {
  SocketFolder folder;
  auto backend = makeUserspaceBackend(folder.path());
  EXPECT_EQ(backend->configure("wg0", sampleConfig()), WireGuardBackend::Outcome::noSuchInterface);
  // Names that would reach outside the folder never name an interface in it.
  EXPECT_EQ(backend->configure("../wg0", sampleConfig()),
            WireGuardBackend::Outcome::noSuchInterface);
  EXPECT_EQ(makeUserspaceBackend(folder.path() + "/absent")->configure("wg0", sampleConfig()),
            WireGuardBackend::Outcome::noSuchInterface);
}

TEST(UserspaceBackend, SendsTheRequestAndAcceptsErrnoZero) {
  SocketFolder folder;
  FakeUapiListener listener(folder.path() + "/wg0.sock", "errno=0\n\n");
  EXPECT_EQ(makeUserspaceBackend(folder.path())->configure("wg0", sampleConfig()),
            WireGuardBackend::Outcome::applied);
  EXPECT_EQ(listener.request(), uapiSetRequest(sampleConfig()));
}

TEST(UserspaceBackend, FailuresOfAnExistingSocketEndTheRequest) {
  struct Case {
    const char* reply;
    const char* error;
  };
  const Case cases[] = {
      {"errno=22\n\n", "the WireGuard interface rejected the configuration: errno=22"},
      {"", "malformed reply from the WireGuard interface"},  // closed without an answer
  };
  for (const Case& c : cases) {
    SocketFolder folder;
    FakeUapiListener listener(folder.path() + "/wg0.sock", c.reply);
    Result<WireGuardBackend::Outcome> result =
        makeUserspaceBackend(folder.path())->configure("wg0", sampleConfig());
    listener.request();
    ASSERT_FALSE(result) << c.reply;
    EXPECT_EQ(result.error().message(), c.error);
  }
}

TEST(UserspaceBackend, RefusedConnectionIsAFailure) {
  SocketFolder folder;
  std::string path = folder.path() + "/wg0.sock";
  ::close(boundSocket(path));  // the socket file stays, nobody listens
  Result<WireGuardBackend::Outcome> result =
      makeUserspaceBackend(folder.path())->configure("wg0", sampleConfig());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "connecting to " + path + ": Connection refused");
}

TEST(OpenWireGuardClient, ReportsNotFoundWhenNoBackEndHasTheInterface) {
  WireGuardClient client = openWireGuardClient();
  Result<void> configured = client.configureDevice("norvane-absent-test0", sampleConfig());
  ASSERT_FALSE(configured);
  EXPECT_EQ(configured.error().message(), "WireGuard interface norvane-absent-test0 not found");
  EXPECT_TRUE(client.close());
}

}  // namespace
}  // namespace norvane
