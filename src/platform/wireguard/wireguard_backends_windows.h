#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/wireguard/wireguard_client.h"

namespace norvane {

// WireGuard-NT through wireguard.dll, loaded from the application folder or System32 only.
std::unique_ptr<WireGuardBackend> makeWireGuardNtBackend();

// The configuration in WireGuard-NT's own form: the interface record, then each peer record
// followed by its allowed-IP records. Fails for a keepalive the driver cannot hold.
Result<std::vector<std::byte>> wireGuardNtConfiguration(const WireGuardInterfaceConfig& config);

// Whether the server end of an opened pipe may be trusted with the configuration; it is given
// the pipe's HANDLE. The shipped check accepts only pipes owned by Local System (S-1-5-18).
using PipeOwnerCheck = std::function<bool(void* pipeHandle)>;
bool pipeOwnedByLocalSystem(void* pipeHandle);

// User-space WireGuard behind \\.\pipe\ProtectedPrefix\Administrators\WireGuard\<name>.
std::unique_ptr<WireGuardBackend> makeNamedPipeBackend(
    PipeOwnerCheck ownerCheck = pipeOwnedByLocalSystem);

// The interface a pipe of that name (as listed under \\.\pipe\) serves: the last element less
// any extension, for names under ProtectedPrefix\Administrators\WireGuard\ only.
std::optional<std::wstring> interfaceNameOfPipe(std::wstring_view pipeName);

// The full path (\\.\pipe\...) of the first listed pipe that serves the interface.
std::optional<std::wstring> findWireGuardPipe(const std::wstring& interfaceName);

std::wstring utf8ToWide(std::string_view text);

}  // namespace norvane
