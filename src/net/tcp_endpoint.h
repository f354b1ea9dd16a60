#pragma once

#include <cstdint>

#include "net/ip_address.h"

namespace norvane {

struct TcpEndpoint {
  IpAddress address;
  uint16_t port = 0;
};

// Whether two endpoints name the same address and port, IPv4-mapped and IPv4 forms alike: a
// dual-stack socket names its IPv4 peer in the mapped form.
bool sameEndpoint(const TcpEndpoint& a, const TcpEndpoint& b);

}  // namespace norvane
