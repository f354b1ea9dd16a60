#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>

#include "platform/resolve/resolve.h"
#include "platform/system_error/system_error.h"
#include "platform/windows_text.h"

namespace norvane {

namespace {

// Winsock must be started once per process before the resolver answers; it is never stopped.
bool winsockStarted() {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

}  // namespace

Result<std::vector<IpAddress>> lookupHostAddresses(const std::string& host) {
  if (!winsockStarted()) return fail("lookup " + host + ": Winsock could not be started");

  ADDRINFOW hints{};
  hints.ai_family = AF_UNSPEC;
  // One socket type, so that each address comes back once instead of once per protocol.
  hints.ai_socktype = SOCK_DGRAM;
  ADDRINFOW* found = nullptr;
  const std::wstring wideHost = toUtf16(host);
  if (wideHost.empty()) return fail("lookup " + host + ": not a host name");
  if (int code = GetAddrInfoW(wideHost.c_str(), nullptr, &hints, &found); code != 0) {
    return fail(windowsError("lookup " + host, static_cast<unsigned long>(code)));
  }

  std::vector<IpAddress> addresses;
  for (const ADDRINFOW* entry = found; entry != nullptr; entry = entry->ai_next) {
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
  FreeAddrInfoW(found);
  if (addresses.empty()) return fail("lookup " + host + ": no address");
  return addresses;
}

}  // namespace norvane
