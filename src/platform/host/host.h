#pragma once

#include <optional>
#include <string>

#include "core/error.h"
#include "net/proxy_selection.h"

namespace norvane {

// The value of an environment variable as UTF-8, or nothing when it is unset.
std::optional<std::string> environmentVariable(const std::string& name);

// The proxy variables as this process sees them. For each, the upper-case name wins over the
// lower-case one when both are set and not empty (on Windows both name one variable).
ProxyEnvironment processProxyEnvironment();

// The full path of the running executable, as the operating system reports it.
Result<std::string> executablePath();

// The computer's host name without domain (on Windows the physical machine's DNS host name),
// or nothing when it cannot be obtained.
std::optional<std::string> hostName();

// The facts of this computer that enrollment and start at login ask for.
class HostFacts {
 public:
  virtual ~HostFacts() = default;
  virtual std::optional<std::string> hostName() = 0;
  virtual Result<std::string> executablePath() = 0;
};

class SystemHostFacts final : public HostFacts {
 public:
  std::optional<std::string> hostName() override { return norvane::hostName(); }
  Result<std::string> executablePath() override { return norvane::executablePath(); }
};

}  // namespace norvane
