#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "platform/resolve/address_list.h"
#include "platform/resolve/resolve.h"
#include "platform/system_error/system_error.h"

namespace norvane {

Result<std::vector<IpAddress>> lookupHostAddresses(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // One socket type, so that each address comes back once instead of once per protocol.
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  if (int code = getaddrinfo(host.c_str(), nullptr, &hints, &found); code != 0) {
    return fail("lookup " + host + ": " + systemErrorText(gai_strerror(code), code));
  }

  const std::vector<IpAddress> addresses = addressesOf(found);
  freeaddrinfo(found);
  if (addresses.empty()) return fail("lookup " + host + ": no address");
  return addresses;
}

}  // namespace norvane
