#pragma once

#include <string>

namespace norvane {

// Both path rule sets, so that each can be tested on either build; joinPath picks the one of
// the platform. Each joins with the separator and cleans the result: repeated separators
// collapse, "." and ".." are resolved, and an empty folder gives the name alone.
std::string joinPosixPath(const std::string& folder, const std::string& name);

// The Windows rules also turn "/" into "\" and keep a volume ("C:", "\\host\share") in front.
std::string joinWindowsPath(const std::string& folder, const std::string& name);

}  // namespace norvane
