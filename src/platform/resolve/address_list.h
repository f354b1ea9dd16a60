#pragma once

// The addresses of a resolver's answer, the same on both systems: getaddrinfo's list on POSIX,
// GetAddrInfoW's on Windows.

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <cstring>
#include <vector>

#include "net/ip_address.h"

namespace norvane {

// The IPv4 and IPv6 addresses of the list in its order; entries of other families are skipped.
template <class AddressInfo>
std::vector<IpAddress> addressesOf(const AddressInfo* list) {
  std::vector<IpAddress> addresses;
  for (const AddressInfo* entry = list; entry != nullptr; entry = entry->ai_next) {
    IpAddress address;
    if (entry->ai_family == AF_INET) {
      const auto* v4 = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
      std::memcpy(address.bytes.data(), &v4->sin_addr, 4);
    } else if (entry->ai_family == AF_INET6) {
      const auto* v6 = reinterpret_cast<const sockaddr_in6*>(entry->ai_addr);
      address.isV6 = true;
      std::memcpy(address.bytes.data(), &v6->sin6_addr, 16);
    } else {
      continue;
    }
    addresses.push_back(address);
  }
  return addresses;
}

}  // namespace norvane
