#include <windows.h>

#include <aclapi.h>

#include <chrono>

#include "platform/wireguard/wireguard_backends_windows.h"
#include "wireguard/uapi.h"

namespace norvane {
namespace {

constexpr std::wstring_view kPipeFolder = L"\\\\.\\pipe\\";
constexpr std::wstring_view kWireGuardPrefix = L"ProtectedPrefix\\Administrators\\WireGuard\\";
constexpr DWORD kBusyPipeWaitMs = 2000;

Error windowsError(const std::string& context, DWORD code) {
  return Error(context + ": Windows error " + std::to_string(code));
}

// Closes a handle on every path out of a request.
class OwnedHandle {
 public:
  explicit OwnedHandle(HANDLE handle) : handle_(handle) {}
  ~OwnedHandle() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

}  // namespace

std::optional<std::wstring> findWireGuardPipe(const std::wstring& interfaceName) {
  WIN32_FIND_DATAW entry;
  std::wstring pattern = std::wstring(kPipeFolder) + L"*";
  HANDLE search = FindFirstFileW(pattern.c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) {
    // Wine cannot list the pipe folder and says so with ERROR_BAD_DEV_TYPE. There the one name
    // that a listing would map to the interface is tried, so that the pipe is still reached.
    if (GetLastError() != ERROR_BAD_DEV_TYPE) return std::nullopt;
    std::wstring listed = std::wstring(kWireGuardPrefix) + interfaceName;
    if (interfaceNameOfPipe(listed) != interfaceName) return std::nullopt;
    return std::wstring(kPipeFolder) + listed;
  }
  std::optional<std::wstring> found;
  do {
    if (interfaceNameOfPipe(entry.cFileName) == interfaceName) {
      found = std::wstring(kPipeFolder) + entry.cFileName;
    }
  } while (!found && FindNextFileW(search, &entry));
  FindClose(search);
  return found;
}

namespace {

// Opens the pipe, waiting for a busy one at most two seconds in all; nothing when the pipe has
// gone in the meantime.
Result<std::optional<HANDLE>> openPipe(const std::wstring& path) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyPipeWaitMs);
  for (;;) {
    // Identification only: the server learns who we are but cannot act as us.
    HANDLE pipe = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
    if (pipe != INVALID_HANDLE_VALUE) return std::optional<HANDLE>(pipe);
    DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND) return std::optional<HANDLE>();
    if (code != ERROR_PIPE_BUSY) return fail(windowsError("opening the WireGuard pipe", code));
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !WaitNamedPipeW(path.c_str(), static_cast<DWORD>(left.count()))) {
      if (GetLastError() == ERROR_FILE_NOT_FOUND) return std::optional<HANDLE>();
      return fail("the WireGuard pipe stayed busy for two seconds");
    }
  }
}

Result<void> writeAll(HANDLE pipe, std::string_view data) {
  while (!data.empty()) {
    DWORD written = 0;
    if (!WriteFile(pipe, data.data(), static_cast<DWORD>(data.size()), &written, nullptr)) {
      return fail(windowsError("writing to the WireGuard pipe", GetLastError()));
    }
    data.remove_prefix(written);
  }
  return {};
}

Result<std::string> readReply(HANDLE pipe) {
  std::string reply;
  char buffer[512];
  while (!uapiReplyComplete(reply)) {
    DWORD received = 0;
    if (!ReadFile(pipe, buffer, sizeof buffer, &received, nullptr)) {
      DWORD code = GetLastError();
      if (code == ERROR_BROKEN_PIPE) break;
      if (code != ERROR_MORE_DATA) {
        return fail(windowsError("reading from the WireGuard pipe", code));
      }
    }
    if (received == 0) break;
    reply.append(buffer, received);
  }
  return reply;
}

class NamedPipeBackend final : public WireGuardBackend {
 public:
  explicit NamedPipeBackend(PipeOwnerCheck ownerCheck) : ownerCheck_(std::move(ownerCheck)) {}

  Result<Outcome> configure(const std::string& interfaceName,
                            const WireGuardInterfaceConfig& config) override {
    std::optional<std::wstring> path = findWireGuardPipe(utf8ToWide(interfaceName));
    if (!path) return Outcome::noSuchInterface;
    Result<std::optional<HANDLE>> opened = openPipe(*path);
    if (!opened) return fail(opened.error());
    if (!*opened) return Outcome::noSuchInterface;
    OwnedHandle pipe(**opened);
    // Anyone may create a pipe of that name on a machine without the WireGuard service; only
    // the service, running as Local System, gets the private key.
    if (!ownerCheck_(pipe.get())) {
      return fail("the WireGuard pipe of " + interfaceName + " is not owned by Local System");
    }
    if (Result<void> sent = writeAll(pipe.get(), uapiSetRequest(config)); !sent) {
      return fail(sent.error());
    }
    Result<std::string> reply = readReply(pipe.get());
    if (!reply) return fail(reply.error());
    if (Result<void> applied = parseUapiSetReply(*reply); !applied) return fail(applied.error());
    return Outcome::applied;
  }

  Result<void> close() override { return {}; }

 private:
  PipeOwnerCheck ownerCheck_;
};

}  // namespace

std::optional<std::wstring> interfaceNameOfPipe(std::wstring_view pipeName) {
  if (!pipeName.starts_with(kWireGuardPrefix)) return std::nullopt;
  std::wstring_view name = pipeName.substr(pipeName.find_last_of(L'\\') + 1);
  size_t dot = name.find_last_of(L'.');
  if (dot != std::wstring_view::npos) name = name.substr(0, dot);
  return std::wstring(name);
}

bool pipeOwnedByLocalSystem(void* pipeHandle) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(static_cast<HANDLE>(pipeHandle), SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION,
                      &owner, nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  bool localSystem = owner != nullptr && IsWellKnownSid(owner, WinLocalSystemSid);
  LocalFree(descriptor);
  return localSystem;
}

std::unique_ptr<WireGuardBackend> makeNamedPipeBackend(PipeOwnerCheck ownerCheck) {
  return std::make_unique<NamedPipeBackend>(std::move(ownerCheck));
}

}  // namespace norvane
