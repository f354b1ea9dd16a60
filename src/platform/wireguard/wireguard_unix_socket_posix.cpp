#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <thread>

#include "platform/system_error/system_error.h"
#include "platform/wireguard/wireguard_transports_posix.h"

namespace norvane {
namespace {

// Waits until the descriptor is ready for `events`; false when the deadline passed first.
Result<bool> waitFor(int fd, short events, const Deadline& deadline) {
  for (;;) {
    pollfd entry{fd, events, 0};
    int ready = ::poll(&entry, 1, static_cast<int>(deadline.remaining().count()));
    if (ready > 0) return true;
    if (ready == 0) return false;
    if (errno != EINTR) return fail(errnoError("waiting for the WireGuard socket", errno));
  }
}

class SocketConnection final : public UapiConnection {
 public:
  explicit SocketConnection(int fd) : fd_(fd) {}
  ~SocketConnection() override { ::close(fd_); }
  SocketConnection(const SocketConnection&) = delete;
  SocketConnection& operator=(const SocketConnection&) = delete;

  Result<void> writeAll(std::string_view data, const Deadline& deadline) override {
    while (!data.empty()) {
      ssize_t sent = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (sent >= 0) {
        data.remove_prefix(static_cast<size_t>(sent));
        continue;
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN) return fail(errnoError("writing to the WireGuard socket", errno));
      Result<bool> ready = waitFor(fd_, POLLOUT, deadline);
      if (!ready) return fail(ready.error());
      if (!*ready) return fail(deadline.exceeded("writing to the WireGuard socket"));
    }
    return {};
  }

  Result<size_t> readSome(std::span<char> buffer, const Deadline& deadline) override {
    for (;;) {
      ssize_t received = ::recv(fd_, buffer.data(), buffer.size(), 0);
      if (received >= 0) return static_cast<size_t>(received);
      if (errno == EINTR) continue;
      if (errno != EAGAIN) return fail(errnoError("reading from the WireGuard socket", errno));
      Result<bool> ready = waitFor(fd_, POLLIN, deadline);
      if (!ready) return fail(ready.error());
      if (!*ready) return fail(deadline.exceeded("reading from the WireGuard socket"));
    }
  }

 private:
  int fd_;
};

class UnixSocketTransport final : public UapiTransport {
 public:
  explicit UnixSocketTransport(std::string folder) : folder_(std::move(folder)) {}

  Result<std::unique_ptr<UapiConnection>> connect(const std::string& interfaceName,
                                                  const Deadline& deadline) override {
    std::optional<std::string> path = uapiSocketPath(folder_, interfaceName);
    struct stat info {};
    if (!path || (::stat(path->c_str(), &info) != 0 && errno == ENOENT)) {
      return std::unique_ptr<UapiConnection>();
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path->size() >= sizeof address.sun_path) {
      return fail("WireGuard socket path is too long: " + *path);
    }
    memcpy(address.sun_path, path->c_str(), path->size() + 1);

    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return fail(errnoError("creating a UNIX socket", errno));
    auto connection = std::make_unique<SocketConnection>(fd);
    for (;;) {
      if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) break;
      if (errno == EINTR) continue;
      // The socket went away between the check and the connect: no such interface after all.
      if (errno == ENOENT) return std::unique_ptr<UapiConnection>();
      // A full listen queue refuses a non-blocking connect at once; it is tried again.
      if (errno != EAGAIN) return fail(errnoError("connecting to " + *path, errno));
      if (deadline.passed()) return fail(deadline.exceeded("connecting to " + *path));
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::unique_ptr<UapiConnection>(std::move(connection));
  }

 private:
  std::string folder_;
};

}  // namespace

std::unique_ptr<UapiTransport> makeUnixSocketTransport(std::string folder) {
  return std::make_unique<UnixSocketTransport>(std::move(folder));
}

}  // namespace norvane
