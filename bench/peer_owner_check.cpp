// The cost of the owner check on one accepted loopback connection, with many other sockets
// open on the system: the self-check once, then the same connection checked over and over.
// Usage: bench_peer_owner_check [other connections, default 1000] [checks, default 20000]
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/socket_owner/socket_owner.h"

namespace {

using Clock = std::chrono::steady_clock;

sockaddr_in loopback(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return address;
}

norvane::TcpEndpoint endpoint(int fd, bool peer) {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  if (peer) {
    getpeername(fd, reinterpret_cast<sockaddr*>(&address), &size);
  } else {
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  }
  norvane::TcpEndpoint result;
  std::memcpy(result.address.bytes.data(), &address.sin_addr, 4);
  result.port = ntohs(address.sin_port);
  return result;
}

// Returns the client and the accepted socket of one new connection to the listener.
std::pair<int, int> connectTo(int listener) {
  const sockaddr_in server = loopback(endpoint(listener, false).port);
  const int client = socket(AF_INET, SOCK_STREAM, 0);
  if (connect(client, reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0) {
    std::perror("connect");
    std::exit(1);
  }
  return {client, accept(listener, nullptr, nullptr)};
}

double microseconds(Clock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int others = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int checks = argc > 2 ? std::atoi(argv[2]) : 20000;
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  setrlimit(RLIMIT_NOFILE, &files);

  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  const sockaddr_in any = loopback(0);
  if (bind(listener, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0 ||
      listen(listener, 128) != 0) {
    std::perror("listen");
    return 1;
  }
  std::vector<int> open;
  for (int i = 0; i < others; ++i) {
    auto [client, accepted] = connectTo(listener);
    open.push_back(client);
    open.push_back(accepted);
  }
  const auto [client, accepted] = connectTo(listener);
  const norvane::TcpEndpoint ours = endpoint(accepted, false);
  const norvane::TcpEndpoint peer = endpoint(accepted, true);

  const Clock::time_point selfCheckStart = Clock::now();
  auto check =
      norvane::startPeerOwnerCheck(norvane::systemSocketOwnerSource(), endpoint(listener, false));
  const Clock::duration selfCheck = Clock::now() - selfCheckStart;
  if (!check) {
    std::fprintf(stderr, "self-check: %s\n", check.error().message().c_str());
    return 1;
  }

  std::vector<Clock::duration> times;
  times.reserve(checks);
  for (int i = 0; i < checks; ++i) {
    const Clock::time_point start = Clock::now();
    const bool served = (*check)->peerIsOurs(ours, peer);
    times.push_back(Clock::now() - start);
    if (!served) {
      std::fprintf(stderr, "check %d refused our own connection\n", i);
      return 1;
    }
  }
  std::sort(times.begin(), times.end());
  Clock::duration total{};
  for (const Clock::duration t : times) total += t;
  std::printf("%zu other sockets open; self-check %.1f us\n", open.size(), microseconds(selfCheck));
  std::printf("one check over %d: mean %.1f us, median %.1f us, 99th percentile %.1f us\n", checks,
              microseconds(total) / checks, microseconds(times[times.size() / 2]),
              microseconds(times[times.size() * 99 / 100]));
  return 0;
}
