// Link and address changes from a netlink route socket, read on a thread of the watch. A dump of
// the links and addresses at the start tells the notifications that repeat what is known from
// the ones that change it.
#include <linux/if.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <thread>

#include "platform/machine_events/machine_events.h"
#include "platform/machine_events/network_facts.h"
#include "platform/start_thread.h"
#include "platform/system_error/system_error.h"

namespace norvane {
namespace {

std::string hex(const unsigned char* bytes, size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < size; ++i) {
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 15];
  }
  return text;
}

// The address of an address message: the local one where the kernel gives both (a
// point-to-point link's IFA_ADDRESS is the peer's).
std::string addressOf(const nlmsghdr& message) {
  const size_t start = NLMSG_HDRLEN + NLMSG_ALIGN(sizeof(ifaddrmsg));
  std::string local, address;
  for (size_t at = start; at + sizeof(rtattr) <= message.nlmsg_len;) {
    const auto* attribute =
        reinterpret_cast<const rtattr*>(reinterpret_cast<const unsigned char*>(&message) + at);
    if (attribute->rta_len < sizeof(rtattr) || attribute->rta_len > message.nlmsg_len - at) break;
    const auto* data = static_cast<const unsigned char*>(RTA_DATA(attribute));
    const size_t size = attribute->rta_len - RTA_LENGTH(0);
    if (attribute->rta_type == IFA_LOCAL) local = hex(data, size);
    if (attribute->rta_type == IFA_ADDRESS) address = hex(data, size);
    at += RTA_ALIGN(attribute->rta_len);
  }
  return local.empty() ? address : local;
}

class NetlinkWatch : public MachineEventWatch {
 public:
  NetlinkWatch(std::function<void(MachineEvent)> onEvent, int stop)
      : onEvent_(std::move(onEvent)), stop_(stop) {}

  ~NetlinkWatch() override {
    if (thread_.joinable()) {
      const std::uint64_t one = 1;
      (void)!write(stop_, &one, sizeof one);
      thread_.join();
    }
    if (socket_ >= 0) close(socket_);
    close(stop_);
  }

  Result<void> start() {
    if (Result<void> opened = open(); !opened) return opened;
    thread_ = startThread([this] { run(); });
    return {};
  }

 private:
  enum class Dump { Links, Addresses, Done };

  Result<void> open() {
    if (socket_ >= 0) close(socket_);
    socket_ = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (socket_ < 0) return fail(errnoError("netlink socket", errno));
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
    if (bind(socket_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
      return fail(errnoError("netlink bind", errno));
    }
    socklen_t size = sizeof local;
    if (getsockname(socket_, reinterpret_cast<sockaddr*>(&local), &size) != 0) {
      return fail(errnoError("netlink getsockname", errno));
    }
    port_ = local.nl_pid;
    facts_.clear();
    dump_ = Dump::Links;
    return requestDump(RTM_GETLINK, sizeof(ifinfomsg));
  }

  // Family 0 asks for every family.
  Result<void> requestDump(std::uint16_t type, size_t bodySize) {
    struct {
      nlmsghdr header;
      ifinfomsg body;  // the larger of the two bodies, all zero
    } request{};
    request.header.nlmsg_len = NLMSG_LENGTH(bodySize);
    request.header.nlmsg_type = type;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = ++sequence_;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (sendto(socket_, &request, request.header.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel),
               sizeof kernel) < 0) {
      return fail(errnoError("netlink dump request", errno));
    }
    return {};
  }

  void run() {
    alignas(nlmsghdr) unsigned char buffer[65536];
    for (;;) {
      pollfd fds[] = {{socket_, POLLIN, 0}, {stop_, POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents) return;
      const ssize_t size = recv(socket_, buffer, sizeof buffer, MSG_DONTWAIT);
      if (size < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        if (errno != ENOBUFS) return;
        // The socket overflowed and notifications were lost: something changed, and what is
        // known is stale, so start again from a fresh dump.
        onEvent_(MachineEvent::NetworkChanged);
        if (!open()) return;
        continue;
      }
      readMessages(buffer, static_cast<size_t>(size));
    }
  }

  void readMessages(const unsigned char* buffer, size_t size) {
    for (size_t at = 0; at + sizeof(nlmsghdr) <= size;) {
      const auto* message = reinterpret_cast<const nlmsghdr*>(buffer + at);
      if (message->nlmsg_len < sizeof(nlmsghdr) || message->nlmsg_len > size - at) break;
      // Our own dump's answers are what the network was already like.
      const bool dumped = message->nlmsg_pid == port_;
      if (read(*message) && !dumped) onEvent_(MachineEvent::NetworkChanged);
      if (dumped && message->nlmsg_type == NLMSG_DONE) dumpDone();
      at += NLMSG_ALIGN(message->nlmsg_len);
    }
  }

  void dumpDone() {
    if (dump_ == Dump::Links) {
      // One dump at a time per socket.
      dump_ = Dump::Addresses;
      (void)requestDump(RTM_GETADDR, sizeof(ifaddrmsg));
    } else {
      dump_ = Dump::Done;
    }
  }

  // Records what the message says; whether that changed what was known.
  bool read(const nlmsghdr& message) {
    switch (message.nlmsg_type) {
      case RTM_NEWLINK:
      case RTM_DELLINK: {
        if (message.nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg))) return false;
        const auto* link = static_cast<const ifinfomsg*>(NLMSG_DATA(&message));
        const bool up = message.nlmsg_type == RTM_NEWLINK && (link->ifi_flags & IFF_UP) &&
                        (link->ifi_flags & IFF_RUNNING);
        return facts_.record("link " + std::to_string(link->ifi_index) + " up", up);
      }
      case RTM_NEWADDR:
      case RTM_DELADDR: {
        if (message.nlmsg_len < NLMSG_LENGTH(sizeof(ifaddrmsg))) return false;
        const auto* address = static_cast<const ifaddrmsg*>(NLMSG_DATA(&message));
        return facts_.record("address " + std::to_string(address->ifa_index) + " " +
                                 std::to_string(address->ifa_family) + " " + addressOf(message) +
                                 "/" + std::to_string(address->ifa_prefixlen),
                             message.nlmsg_type == RTM_NEWADDR);
      }
    }
    return false;
  }

  const std::function<void(MachineEvent)> onEvent_;
  const int stop_;
  int socket_ = -1;
  std::uint32_t port_ = 0;
  std::uint32_t sequence_ = 0;
  Dump dump_ = Dump::Links;
  NetworkFacts facts_;  // the watch's thread alone uses it once started
  std::thread thread_;
};

}  // namespace

Result<std::unique_ptr<MachineEventWatch>> watchMachineEvents(
    std::function<void(MachineEvent)> onEvent, MachineEventOptions) {
  const int stop = eventfd(0, EFD_CLOEXEC);
  if (stop < 0) return fail(errnoError("eventfd", errno));
  auto watch = std::make_unique<NetlinkWatch>(std::move(onEvent), stop);
  if (Result<void> started = watch->start(); !started) return fail(started.error());
  return std::unique_ptr<MachineEventWatch>(std::move(watch));
}

}  // namespace norvane
