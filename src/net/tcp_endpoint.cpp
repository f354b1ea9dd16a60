#include "net/tcp_endpoint.h"

namespace norvane {

bool sameEndpoint(const TcpEndpoint& a, const TcpEndpoint& b) {
  return a.port == b.port && withoutIpv4Mapping(a.address) == withoutIpv4Mapping(b.address);
}

}  // namespace norvane
