#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace norvane {

// Where user-space WireGuard serves the configuration protocol of an interface.

// On Linux: <folder>/<name>.sock, in the folder every user-space implementation uses unless a
// test gives another. Nothing for a name that could reach outside the folder.
inline constexpr std::string_view kUapiSocketFolder = "/var/run/wireguard";
std::optional<std::string> uapiSocketPath(std::string_view folder, std::string_view interfaceName);

// On Windows: a named pipe listed under \\.\pipe\ as
// ProtectedPrefix\Administrators\WireGuard\<name>, possibly with an extension. Opening a busy
// pipe is given up after two seconds.
inline constexpr std::string_view kPipeFolder = "\\\\.\\pipe\\";
inline constexpr std::string_view kWireGuardPipePrefix =
    "ProtectedPrefix\\Administrators\\WireGuard\\";
inline constexpr std::chrono::milliseconds kPipeOpenLimit{2000};

// The interface a pipe of that listed name serves: the last element less any extension, for
// names under the WireGuard prefix only.
std::optional<std::string> interfaceNameOfPipe(std::string_view pipeName);

}  // namespace norvane
