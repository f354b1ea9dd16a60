#pragma once

#include <optional>
#include <string>

#include "core/error.h"

namespace norvane {

// The value of an environment variable as UTF-8, or nothing when it is unset.
std::optional<std::string> environmentVariable(const std::string& name);

// The full path of the running executable, as the operating system reports it.
Result<std::string> executablePath();

// The computer's host name without domain (on Windows the physical machine's DNS host name),
// or nothing when it cannot be obtained.
std::optional<std::string> hostName();

}  // namespace norvane
