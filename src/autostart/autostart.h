#pragma once

#include <string>
#include <vector>

#include "core/error.h"
#include "platform/host/host.h"
#include "platform/process/process.h"

namespace norvane {

// Start at login through the value "NorvaneVPN" under the current user's Run key, written,
// deleted and queried with the system's "reg" tool. Keeps no state of its own.
class Autostart {
 public:
  Autostart(ToolRunner& tools, HostFacts& host) : tools_(tools), host_(host) {}

  Result<void> Enable();
  Result<void> Disable();
  bool IsEnabled();

 private:
  ToolRunner& tools_;
  HostFacts& host_;
};

// The argument lists given to "reg".
std::vector<std::string> autostartAddArguments(const std::string& executablePath);
std::vector<std::string> autostartDeleteArguments();
std::vector<std::string> autostartQueryArguments();

}  // namespace norvane
