// The kernel's socket diagnostics as the owner check sees them, with real loopback connections:
// from this process, and from a child that runs as the account nobody.
#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

#include "platform/socket_owner/socket_owner.h"
#include "support/socket_rows.h"

namespace norvane {
namespace {

class Socket {
 public:
  explicit Socket(int fd = -1) : fd_(fd) {}
  Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  ~Socket() { reset(); }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

TcpEndpoint endpointOf(const sockaddr_storage& address) {
  TcpEndpoint endpoint;
  if (address.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    endpoint.address.isV6 = true;
    std::memcpy(endpoint.address.bytes.data(), &v6.sin6_addr, 16);
    endpoint.port = ntohs(v6.sin6_port);
  } else {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    std::memcpy(endpoint.address.bytes.data(), &v4.sin_addr, 4);
    endpoint.port = ntohs(v4.sin_port);
  }
  return endpoint;
}

TcpEndpoint localEnd(const Socket& socket) {
  sockaddr_storage address{};
  socklen_t size = sizeof address;
  getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &size);
  return endpointOf(address);
}

TcpEndpoint remoteEnd(const Socket& socket) {
  sockaddr_storage address{};
  socklen_t size = sizeof address;
  getpeername(socket.get(), reinterpret_cast<sockaddr*>(&address), &size);
  return endpointOf(address);
}

sockaddr_storage socketAddress(int family, uint16_t port) {
  sockaddr_storage address{};
  if (family == AF_INET6) {
    auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
    v6.sin6_family = AF_INET6;
    v6.sin6_addr = in6addr_loopback;
    v6.sin6_port = htons(port);
  } else {
    auto& v4 = reinterpret_cast<sockaddr_in&>(address);
    v4.sin_family = AF_INET;
    v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    v4.sin_port = htons(port);
  }
  return address;
}

Socket listenOnLoopback(int family) {
  Socket listener(socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const sockaddr_storage address = socketAddress(family, 0);
  if (bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener.get(), 16) != 0) {
    ADD_FAILURE() << "cannot listen on loopback: " << std::strerror(errno);
  }
  return listener;
}

// Connects to a port on loopback; async-signal-safe, so a forked child may use it too.
int connectTo(int family, uint16_t port) {
  const int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_storage address = socketAddress(family, port);
  if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return -1;
  }
  return fd;
}

std::unique_ptr<PeerOwnerCheck> startedCheck(const Socket& listener) {
  Result<std::unique_ptr<PeerOwnerCheck>> check =
      startPeerOwnerCheck(systemSocketOwnerSource(), localEnd(listener));
  if (!check) {
    ADD_FAILURE() << "self-check: " << check.error().message();
    return nullptr;
  }
  return std::move(*check);
}

TEST(SocketOwnerLinux, ServesConnectionsFromThisProcess) {
  for (const int family : {AF_INET, AF_INET6}) {
    SCOPED_TRACE(family == AF_INET ? "127.0.0.1" : "[::1]");
    Socket listener = listenOnLoopback(family);
    std::unique_ptr<PeerOwnerCheck> check = startedCheck(listener);
    ASSERT_TRUE(check);
    Socket client(connectTo(family, localEnd(listener).port));
    Socket accepted(accept(listener.get(), nullptr, nullptr));
    ASSERT_GE(accepted.get(), 0);
    EXPECT_TRUE(check->peerIsOurs(localEnd(accepted), remoteEnd(accepted)));
    // A peer that no socket matches: the client's port on another address.
    TcpEndpoint elsewhere = remoteEnd(accepted);
    elsewhere.address.bytes[family == AF_INET ? 3 : 15] = 2;
    EXPECT_FALSE(check->peerIsOurs(localEnd(accepted), elsewhere));
  }
}

TEST(SocketOwnerLinux, ServesADualStackPeerThatNamesUsInIpv4MappedForm) {
  Socket listener = listenOnLoopback(AF_INET);
  std::unique_ptr<PeerOwnerCheck> check = startedCheck(listener);
  ASSERT_TRUE(check);
  Socket client(socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in6 target{};
  target.sin6_family = AF_INET6;
  ASSERT_EQ(inet_pton(AF_INET6, "::ffff:127.0.0.1", &target.sin6_addr), 1);
  target.sin6_port = htons(localEnd(listener).port);
  ASSERT_EQ(connect(client.get(), reinterpret_cast<sockaddr*>(&target), sizeof target), 0)
      << std::strerror(errno);
  Socket accepted(accept(listener.get(), nullptr, nullptr));
  EXPECT_TRUE(check->peerIsOurs(localEnd(accepted), remoteEnd(accepted)));
}

TEST(SocketOwnerLinux, RefusesAPeerWhoseSocketIsClosedAlready) {
  // A socket that its process has closed becomes a time-wait entry that the kernel lists with
  // user 0; as root that would read as ours.
  Socket listener = listenOnLoopback(AF_INET);
  std::unique_ptr<PeerOwnerCheck> check = startedCheck(listener);
  ASSERT_TRUE(check);
  Socket client(connectTo(AF_INET, localEnd(listener).port));
  Socket accepted(accept(listener.get(), nullptr, nullptr));
  ASSERT_TRUE(check->peerIsOurs(localEnd(accepted), remoteEnd(accepted)));
  client.reset();
  char byte;
  ASSERT_EQ(read(accepted.get(), &byte, 1), 0) << "the peer's end of file";
  EXPECT_FALSE(check->peerIsOurs(localEnd(accepted), remoteEnd(accepted)));
}

TEST(SocketOwnerLinux, SelfCheckNeedsAListenerAtTheEndpoint) {
  Socket listener = listenOnLoopback(AF_INET);
  Socket connected(connectTo(AF_INET, localEnd(listener).port));
  Result<std::unique_ptr<PeerOwnerCheck>> check =
      startPeerOwnerCheck(systemSocketOwnerSource(), localEnd(connected));
  ASSERT_FALSE(check);
  EXPECT_EQ(check.error().message(), "the TCP socket table does not list our listening socket");
}

// A child process that drops to the account nobody and then either connects to a port on
// 127.0.0.1 or listens on one, holding its socket until told to close it.
class NobodyChild {
 public:
  enum class Role { connect, listen };

  NobodyChild(Role role, uint16_t port) {
    const passwd* nobody = getpwnam("nobody");
    if (!nobody || pipe(toChild_) != 0 || pipe(toParent_) != 0) return;
    const uid_t uid = nobody->pw_uid;
    const gid_t gid = nobody->pw_gid;
    pid_ = fork();
    if (pid_ == 0) runChild(role, port, uid, gid);
    ::close(toChild_[0]);
    ::close(toParent_[1]);
    uint16_t reported = 0;
    if (read(toParent_[0], &reported, sizeof reported) == sizeof reported) port_ = reported;
  }

  ~NobodyChild() {
    ::close(toChild_[1]);
    ::close(toParent_[0]);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }

  // The port of the child's socket, once it is connected or listening.
  std::optional<uint16_t> port() const { return port_; }

  // Returns once the child has closed its socket.
  bool closeSocket() {
    char byte = 'c';
    return write(toChild_[1], &byte, 1) == 1 && read(toParent_[0], &byte, 1) == 1;
  }

 private:
  [[noreturn]] void runChild(Role role, uint16_t port, uid_t uid, gid_t gid) {
    ::close(toChild_[1]);
    ::close(toParent_[0]);
    if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(1);
    int fd = -1;
    if (role == Role::connect) {
      fd = connectTo(AF_INET, port);
    } else {
      fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      const sockaddr_storage address = socketAddress(AF_INET, 0);
      if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
          listen(fd, 1) != 0) {
        _exit(1);
      }
    }
    sockaddr_in local{};
    socklen_t size = sizeof local;
    if (fd < 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) != 0) _exit(1);
    const uint16_t localPort = ntohs(local.sin_port);
    char byte;
    if (write(toParent_[1], &localPort, sizeof localPort) != sizeof localPort ||
        read(toChild_[0], &byte, 1) != 1) {
      _exit(1);
    }
    ::close(fd);
    if (write(toParent_[1], &byte, 1) != 1) _exit(1);
    while (read(toChild_[0], &byte, 1) > 0) {
    }
    _exit(0);
  }

  int toChild_[2] = {-1, -1};
  int toParent_[2] = {-1, -1};
  pid_t pid_ = -1;
  std::optional<uint16_t> port_;
};

#define SKIP_UNLESS_ROOT()                                                     \
  if (geteuid() != 0) GTEST_SKIP() << "needs root to start a child as nobody"; \
  if (!getpwnam("nobody")) GTEST_SKIP() << "this system has no account nobody"

TEST(SocketOwnerLinux, RefusesAConnectionFromAnotherAccount) {
  SKIP_UNLESS_ROOT();
  Socket listener = listenOnLoopback(AF_INET);
  std::unique_ptr<PeerOwnerCheck> check = startedCheck(listener);
  ASSERT_TRUE(check);
  NobodyChild child(NobodyChild::Role::connect, localEnd(listener).port);
  ASSERT_TRUE(child.port()) << "the child did not connect";
  Socket accepted(accept(listener.get(), nullptr, nullptr));
  ASSERT_EQ(remoteEnd(accepted).port, *child.port());
  EXPECT_FALSE(check->peerIsOurs(localEnd(accepted), remoteEnd(accepted)));

  // Our own connection beside it is still served.
  Socket ours(connectTo(AF_INET, localEnd(listener).port));
  Socket acceptedOurs(accept(listener.get(), nullptr, nullptr));
  EXPECT_TRUE(check->peerIsOurs(localEnd(acceptedOurs), remoteEnd(acceptedOurs)));

  ASSERT_TRUE(child.closeSocket());
  EXPECT_FALSE(check->peerIsOurs(localEnd(accepted), remoteEnd(accepted)));
}

TEST(SocketOwnerLinux, SelfCheckFailsForAnotherAccountsListener) {
  SKIP_UNLESS_ROOT();
  NobodyChild child(NobodyChild::Role::listen, 0);
  ASSERT_TRUE(child.port()) << "the child did not listen";
  Result<std::unique_ptr<PeerOwnerCheck>> check =
      startPeerOwnerCheck(systemSocketOwnerSource(), test::loopback(*child.port()));
  ASSERT_FALSE(check);
  EXPECT_EQ(check.error().message(),
            "the TCP socket table names another account as owner of our listening socket");
}

}  // namespace
}  // namespace norvane
