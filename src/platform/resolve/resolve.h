#pragma once

#include <string>
#include <vector>

#include "core/error.h"
#include "net/ip_address.h"

namespace norvane {

// The addresses of a host name (or an address written as text), in the order the system's
// resolver gives them. Looked up anew at every call; an error when the lookup fails.
Result<std::vector<IpAddress>> lookupHostAddresses(const std::string& host);

// How the agent looks up peer endpoints: lookupHostAddresses in the shipped program.
class NameResolver {
 public:
  virtual ~NameResolver() = default;
  virtual Result<std::vector<IpAddress>> lookup(const std::string& host) = 0;
};

class SystemNameResolver final : public NameResolver {
 public:
  Result<std::vector<IpAddress>> lookup(const std::string& host) override {
    return lookupHostAddresses(host);
  }
};

}  // namespace norvane
