#pragma once

#include <string>
#include <vector>

#include "core/error.h"

namespace norvane {

// Start at login through the value "NorvaneVPN" under the current user's Run key, written,
// deleted and queried with the system's "reg" tool.
Result<void> Enable();
Result<void> Disable();
bool IsEnabled();

// Enable with a given executable path instead of the running one's, for tests.
Result<void> EnableFor(const std::string& executablePath);

// The argument lists given to "reg".
std::vector<std::string> autostartAddArguments(const std::string& executablePath);
std::vector<std::string> autostartDeleteArguments();
std::vector<std::string> autostartQueryArguments();

}  // namespace norvane
