#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "wireguard/nt_backend.h"
#include "wireguard/uapi_transport.h"

namespace norvane {

// WireGuard-NT's wireguard.dll, loaded from the application folder or System32 only.
std::unique_ptr<NtDriver> makeWireGuardNtDll();

// Whether the server end of an opened pipe may be trusted with the configuration; it is given
// the pipe's HANDLE. The shipped check accepts only pipes owned by Local System (S-1-5-18).
using PipeOwnerCheck = std::function<bool(void* pipeHandle)>;
bool pipeOwnedByLocalSystem(void* pipeHandle);

// The named pipes of user-space WireGuard (see interfaceNameOfPipe). A pipe the owner check
// refuses is a failure, and gets no request.
std::unique_ptr<UapiTransport> makeNamedPipeTransport(
    PipeOwnerCheck ownerCheck = pipeOwnedByLocalSystem);

// The full path (\\.\pipe\...) of the first listed pipe that serves the interface.
std::optional<std::wstring> findWireGuardPipe(std::string_view interfaceName);

}  // namespace norvane
