#include <windows.h>

#include "platform/wireguard/wireguard_backends_windows.h"

namespace norvane {

std::wstring utf8ToWide(std::string_view text) {
  if (text.empty()) return {};
  int size =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

WireGuardClient openWireGuardClient() {
  std::vector<std::unique_ptr<WireGuardBackend>> backends;
  backends.push_back(makeWireGuardNtBackend());
  backends.push_back(makeNamedPipeBackend());
  return WireGuardClient(std::move(backends));
}

}  // namespace norvane
