#pragma once

// Endpoints and rows for the owner-check tests, written the way the tables show them.

#include <cstdint>
#include <optional>

#include "net/tcp_socket_row.h"

namespace norvane::test {

inline TcpEndpoint ipv4(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint16_t port) {
  return {{.isV6 = false, .bytes = {a, b, c, d}}, port};
}

inline TcpEndpoint ipv6Loopback(uint16_t port) {
  return {{.isV6 = true, .bytes = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}}, port};
}

// 127.0.0.1 as a dual-stack socket names it: ::ffff:127.0.0.1.
inline TcpEndpoint mappedLoopback(uint16_t port) {
  return {{.isV6 = true, .bytes = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1}}, port};
}

inline TcpEndpoint loopback(uint16_t port) { return ipv4(127, 0, 0, 1, port); }

inline TcpSocketRow connectedRow(TcpEndpoint local, TcpEndpoint remote,
                                 std::optional<uint32_t> owner) {
  return {local, remote, false, owner};
}

inline TcpSocketRow listeningRow(TcpEndpoint local, std::optional<uint32_t> owner) {
  return {local, {{.isV6 = local.address.isV6}, 0}, true, owner};
}

}  // namespace norvane::test
