#include <errno.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/wireguard/wireguard_backends_posix.h"
#include "wireguard/uapi.h"

namespace norvane {
namespace {

Error systemError(const std::string& context, int code) {
  return Error(context + ": " + strerror(code));
}

// Closes the descriptor on every path out of a request.
class SocketHandle {
 public:
  explicit SocketHandle(int fd) : fd_(fd) {}
  ~SocketHandle() {
    if (fd_ >= 0) ::close(fd_);
  }
  SocketHandle(const SocketHandle&) = delete;
  SocketHandle& operator=(const SocketHandle&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

Result<void> sendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0) return fail(systemError("writing to the WireGuard socket", errno));
    data.remove_prefix(static_cast<size_t>(sent));
  }
  return {};
}

Result<std::string> readReply(int fd) {
  std::string reply;
  char buffer[512];
  while (!uapiReplyComplete(reply)) {
    ssize_t received = ::recv(fd, buffer, sizeof buffer, 0);
    if (received < 0 && errno == EINTR) continue;
    if (received < 0) return fail(systemError("reading from the WireGuard socket", errno));
    if (received == 0) break;
    reply.append(buffer, static_cast<size_t>(received));
  }
  return reply;
}

class UserspaceBackend final : public WireGuardBackend {
 public:
  explicit UserspaceBackend(std::string socketFolder) : socketFolder_(std::move(socketFolder)) {}

  Result<Outcome> configure(const std::string& interfaceName,
                            const WireGuardInterfaceConfig& config) override {
    // A name that could leave the folder is not the name of any interface in it.
    if (interfaceName.empty() || interfaceName.find('/') != std::string::npos ||
        interfaceName == "." || interfaceName == "..") {
      return Outcome::noSuchInterface;
    }
    std::string path = socketFolder_ + "/" + interfaceName + ".sock";
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 && errno == ENOENT) return Outcome::noSuchInterface;

    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
      return fail("WireGuard socket path is too long: " + path);
    }
    memcpy(address.sun_path, path.c_str(), path.size() + 1);

    SocketHandle socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (socket.get() < 0) return fail(systemError("creating a UNIX socket", errno));
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      // The socket went away between the check and the connect: no such interface after all.
      if (errno == ENOENT) return Outcome::noSuchInterface;
      return fail(systemError("connecting to " + path, errno));
    }
    if (Result<void> sent = sendAll(socket.get(), uapiSetRequest(config)); !sent) {
      return fail(sent.error());
    }
    Result<std::string> reply = readReply(socket.get());
    if (!reply) return fail(reply.error());
    if (Result<void> applied = parseUapiSetReply(*reply); !applied) return fail(applied.error());
    return Outcome::applied;
  }

  Result<void> close() override { return {}; }

 private:
  std::string socketFolder_;
};

}  // namespace

std::unique_ptr<WireGuardBackend> makeUserspaceBackend(std::string socketFolder) {
  return std::make_unique<UserspaceBackend>(std::move(socketFolder));
}

}  // namespace norvane
