#include <windows.h>

#include <vector>

#include "platform/host/host.h"
#include "platform/system_error/system_error.h"
#include "platform/windows_text.h"

namespace norvane {

std::optional<std::string> environmentVariable(const std::string& name) {
  const std::wstring wideName = toUtf16(name);
  std::vector<wchar_t> buffer(256);
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    const DWORD n =
        GetEnvironmentVariableW(wideName.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
    // A set but empty variable also returns 0, without the not-found error.
    if (n == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (n < buffer.size()) return toUtf8(std::wstring_view(buffer.data(), n));
    buffer.resize(n);  // n is the size needed, the terminating zero included
  }
}

Result<std::string> executablePath() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return fail(windowsError("GetModuleFileName", GetLastError()));
    // A full buffer means the path may have been cut off.
    if (n < buffer.size()) return toUtf8(std::wstring_view(buffer.data(), n));
    buffer.resize(buffer.size() * 2);
  }
}

std::optional<std::string> hostName() {
  DWORD size = 0;
  GetComputerNameExW(ComputerNamePhysicalDnsHostname, nullptr, &size);
  if (size == 0) return std::nullopt;
  std::vector<wchar_t> buffer(size);
  if (!GetComputerNameExW(ComputerNamePhysicalDnsHostname, buffer.data(), &size)) {
    return std::nullopt;
  }
  return toUtf8(std::wstring_view(buffer.data(), size));
}

}  // namespace norvane
