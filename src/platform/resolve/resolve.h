#pragma once

#include <string>
#include <vector>

#include "core/error.h"
#include "net/ip_address.h"

namespace norvane {

// The addresses of a host name (or an address written as text), in the order the system's
// resolver gives them. Looked up anew at every call; an error when the lookup fails.
Result<std::vector<IpAddress>> lookupHostAddresses(const std::string& host);

}  // namespace norvane
