#include <windows.h>

#include <aclapi.h>

#include <algorithm>

#include "platform/system_error/system_error.h"
#include "platform/windows_text.h"
#include "platform/wireguard/wireguard_transports_windows.h"
#include "wireguard/uapi_paths.h"

namespace norvane {
namespace {

// Milliseconds for a Win32 wait; the deadline keeps them well inside a DWORD.
DWORD waitTime(const Deadline& deadline) {
  return static_cast<DWORD>(deadline.remaining().count());
}

// An opened pipe in overlapped mode, so that every read and write can be given up at the
// deadline.
class PipeConnection final : public UapiConnection {
 public:
  PipeConnection(HANDLE pipe, HANDLE event) : pipe_(pipe), event_(event) {}
  ~PipeConnection() override {
    CloseHandle(pipe_);
    CloseHandle(event_);
  }
  PipeConnection(const PipeConnection&) = delete;
  PipeConnection& operator=(const PipeConnection&) = delete;

  HANDLE handle() const { return pipe_; }

  Result<void> writeAll(std::string_view data, const Deadline& deadline) override {
    while (!data.empty()) {
      Result<DWORD> written = transfer(true, const_cast<char*>(data.data()), data.size(), deadline);
      if (!written) return fail(written.error());
      data.remove_prefix(*written);
    }
    return {};
  }

  Result<size_t> readSome(std::span<char> buffer, const Deadline& deadline) override {
    Result<DWORD> received = transfer(false, buffer.data(), buffer.size(), deadline);
    if (!received) return fail(received.error());
    return static_cast<size_t>(*received);
  }

 private:
  // One read or write; a read of a pipe whose server has gone gives 0 bytes.
  Result<DWORD> transfer(bool write, char* data, size_t size, const Deadline& deadline) {
    const char* step = write ? "writing to the WireGuard pipe" : "reading from the WireGuard pipe";
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(size, 1 << 20));
    OVERLAPPED overlapped{};
    overlapped.hEvent = event_;
    BOOL done = write ? WriteFile(pipe_, data, chunk, nullptr, &overlapped)
                      : ReadFile(pipe_, data, chunk, nullptr, &overlapped);
    if (!done && GetLastError() != ERROR_IO_PENDING) return failure(step, GetLastError(), write);
    if (!done && WaitForSingleObject(event_, waitTime(deadline)) == WAIT_TIMEOUT) {
      CancelIoEx(pipe_, &overlapped);
      DWORD ignored;
      GetOverlappedResult(pipe_, &overlapped, &ignored, TRUE);
      return fail(deadline.exceeded(step));
    }
    DWORD moved = 0;
    if (!GetOverlappedResult(pipe_, &overlapped, &moved, FALSE)) {
      return failure(step, GetLastError(), write);
    }
    return moved;
  }

  static Result<DWORD> failure(const char* step, DWORD code, bool write) {
    if (!write && code == ERROR_BROKEN_PIPE) return DWORD{0};
    return fail(windowsError(step, code));
  }

  HANDLE pipe_;
  HANDLE event_;
};

// Opens the pipe, waiting for a busy one until the deadline; nothing when the pipe has gone in
// the meantime.
Result<std::optional<HANDLE>> openPipe(const std::wstring& path, const Deadline& deadline) {
  for (;;) {
    // Identification only: the server learns who we are but cannot act as us.
    HANDLE pipe = CreateFileW(
        path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
        FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
    if (pipe != INVALID_HANDLE_VALUE) return std::optional<HANDLE>(pipe);
    DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND) return std::optional<HANDLE>();
    if (code != ERROR_PIPE_BUSY) return fail(windowsError("opening the WireGuard pipe", code));
    if (deadline.passed()) return fail(deadline.exceeded("opening the WireGuard pipe"));
    if (!WaitNamedPipeW(path.c_str(), waitTime(deadline))) {
      if (GetLastError() == ERROR_FILE_NOT_FOUND) return std::optional<HANDLE>();
      return fail(deadline.exceeded("opening the WireGuard pipe"));
    }
  }
}

class NamedPipeTransport final : public UapiTransport {
 public:
  explicit NamedPipeTransport(PipeOwnerCheck ownerCheck) : ownerCheck_(std::move(ownerCheck)) {}

  Result<std::unique_ptr<UapiConnection>> connect(const std::string& interfaceName,
                                                  const Deadline& deadline) override {
    std::optional<std::wstring> path = findWireGuardPipe(interfaceName);
    if (!path) return std::unique_ptr<UapiConnection>();
    Result<std::optional<HANDLE>> opened = openPipe(*path, deadline);
    if (!opened) return fail(opened.error());
    if (!*opened) return std::unique_ptr<UapiConnection>();
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!event) {
      DWORD code = GetLastError();
      CloseHandle(**opened);
      return fail(windowsError("creating an event", code));
    }
    auto connection = std::make_unique<PipeConnection>(**opened, event);
    // Anyone may create a pipe of that name on a machine without the WireGuard service; only
    // the service, running as Local System, gets the private key.
    if (!ownerCheck_(connection->handle())) {
      return fail("the WireGuard pipe of " + interfaceName + " is not owned by Local System");
    }
    return std::unique_ptr<UapiConnection>(std::move(connection));
  }

 private:
  PipeOwnerCheck ownerCheck_;
};

}  // namespace

std::optional<std::wstring> findWireGuardPipe(std::string_view interfaceName) {
  const std::wstring folder = toUtf16(kPipeFolder);
  WIN32_FIND_DATAW entry;
  HANDLE search = FindFirstFileW((folder + L"*").c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) {
    // Wine cannot list the pipe folder and says so with ERROR_BAD_DEV_TYPE. There the one name
    // that a listing would map to the interface is tried, so that the pipe is still reached.
    if (GetLastError() != ERROR_BAD_DEV_TYPE) return std::nullopt;
    std::string listed = std::string(kWireGuardPipePrefix) + std::string(interfaceName);
    if (interfaceNameOfPipe(listed) != interfaceName) return std::nullopt;
    return folder + toUtf16(listed);
  }
  std::optional<std::wstring> found;
  do {
    if (interfaceNameOfPipe(toUtf8(entry.cFileName)) == interfaceName) {
      found = folder + entry.cFileName;
    }
  } while (!found && FindNextFileW(search, &entry));
  FindClose(search);
  return found;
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

std::unique_ptr<UapiTransport> makeNamedPipeTransport(PipeOwnerCheck ownerCheck) {
  return std::make_unique<NamedPipeTransport>(std::move(ownerCheck));
}

}  // namespace norvane
