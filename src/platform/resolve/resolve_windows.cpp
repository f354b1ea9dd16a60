#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/resolve/address_list.h"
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

  const std::vector<IpAddress> addresses = addressesOf(found);
  FreeAddrInfoW(found);
  if (addresses.empty()) return fail("lookup " + host + ": no address");
  return addresses;
}

}  // namespace norvane
