#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/socket_owner/socket_owner.h"
#include "platform/system_error/system_error.h"

namespace norvane {
namespace {

Error systemError(const std::string& what, int code) {
  return errnoError("sock_diag " + what, code);
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

void copyAddress(const IpAddress& address, __be32 (&field)[4]) {
  std::memcpy(field, address.bytes.data(), address.isV6 ? 16 : 4);
}

TcpSocketRow rowOf(const inet_diag_msg& message) {
  const bool v6 = message.idiag_family == AF_INET6;
  TcpSocketRow row;
  row.local.address.isV6 = row.remote.address.isV6 = v6;
  std::memcpy(row.local.address.bytes.data(), message.id.idiag_src, v6 ? 16 : 4);
  std::memcpy(row.remote.address.bytes.data(), message.id.idiag_dst, v6 ? 16 : 4);
  row.local.port = ntohs(message.id.idiag_sport);
  row.remote.port = ntohs(message.id.idiag_dport);
  row.listening = message.idiag_state == TCP_LISTEN;
  // A socket that no process holds any more (inode 0) has no owner: the kernel reports user 0
  // for it once it has become a time-wait entry, which would pass for root.
  if (message.idiag_inode != 0) row.owner = message.idiag_uid;
  return row;
}

// Asks the kernel for the one socket with exactly these endpoints: a hash lookup, so its cost
// does not grow with the number of sockets on the system.
Result<std::vector<TcpSocketRow>> lookUpSocket(const TcpEndpoint& local,
                                               const TcpEndpoint& remote) {
  FileDescriptor netlink(socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (netlink.get() < 0) return fail(systemError("socket", errno));

  const IpAddress localAddress = withoutIpv4Mapping(local.address);
  const IpAddress remoteAddress = withoutIpv4Mapping(remote.address);
  struct {
    nlmsghdr header;
    inet_diag_req_v2 body;
  } request{};
  request.header.nlmsg_len = sizeof request;
  request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  request.header.nlmsg_flags = NLM_F_REQUEST;
  request.header.nlmsg_seq = 1;
  request.body.sdiag_family = localAddress.isV6 ? AF_INET6 : AF_INET;
  request.body.sdiag_protocol = IPPROTO_TCP;
  request.body.id.idiag_sport = htons(local.port);
  request.body.id.idiag_dport = htons(remote.port);
  copyAddress(localAddress, request.body.id.idiag_src);
  copyAddress(remoteAddress, request.body.id.idiag_dst);
  request.body.id.idiag_cookie[0] = request.body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (sendto(netlink.get(), &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel),
             sizeof kernel) < 0) {
    return fail(systemError("send", errno));
  }
  // The kernel answers within sendto, so the reply is already queued; not waiting keeps a
  // missing one from stalling the caller.
  alignas(nlmsghdr) unsigned char reply[8192];
  sockaddr_nl sender{};
  socklen_t senderSize = sizeof sender;
  const ssize_t size = recvfrom(netlink.get(), reply, sizeof reply, MSG_DONTWAIT,
                                reinterpret_cast<sockaddr*>(&sender), &senderSize);
  if (size < 0) return fail(systemError("receive", errno));
  // Any process may send to a netlink socket; only the kernel's word counts.
  if (sender.nl_pid != 0) return fail("sock_diag: a reply that did not come from the kernel");

  const auto* header = reinterpret_cast<const nlmsghdr*>(reply);
  if (static_cast<size_t>(size) < sizeof(nlmsghdr) || header->nlmsg_len < sizeof(nlmsghdr) ||
      header->nlmsg_len > static_cast<size_t>(size) || header->nlmsg_seq != 1) {
    return fail("sock_diag: a malformed reply");
  }
  if (header->nlmsg_type == NLMSG_ERROR) {
    if (header->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) {
      return fail("sock_diag: a malformed reply");
    }
    const int code = -static_cast<const nlmsgerr*>(NLMSG_DATA(header))->error;
    if (code == ENOENT) return std::vector<TcpSocketRow>{};
    return fail(systemError("lookup", code));
  }
  if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
      header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
    return fail("sock_diag: a malformed reply");
  }
  return std::vector<TcpSocketRow>{rowOf(*static_cast<const inet_diag_msg*>(NLMSG_DATA(header)))};
}

}  // namespace

SocketOwnerSource systemSocketOwnerSource() {
  return {.rowsFor = lookUpSocket, .isOurs = [](uint32_t uid) { return uid == geteuid(); }};
}

}  // namespace norvane
