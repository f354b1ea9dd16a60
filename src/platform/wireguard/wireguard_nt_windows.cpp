#include <windows.h>

#include <memory>

#include "platform/system_error/system_error.h"
#include "platform/windows_text.h"
#include "platform/wireguard/wireguard_transports_windows.h"

namespace norvane {
namespace {

// Our declarations of WireGuard-NT's functions, written from the driver's public API
// documentation. The configuration buffers are in the format of wireguard_nt_format.h.
using OpenAdapterFn = HANDLE(WINAPI*)(LPCWSTR name);
using CloseAdapterFn = VOID(WINAPI*)(HANDLE adapter);
using GetConfigurationFn = BOOL(WINAPI*)(HANDLE adapter, void* config, DWORD* bytes);
using SetConfigurationFn = BOOL(WINAPI*)(HANDLE adapter, const void* config, DWORD bytes);

template <typename Fn>
Fn procedure(HMODULE module, const char* name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

bool isNotFound(DWORD code) {
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_NOT_FOUND ||
         code == ERROR_DEV_NOT_EXIST;
}

// wireguard.dll, released when the last adapter opened through it is closed.
struct LoadedDll {
  explicit LoadedDll(HMODULE module) : module(module) {}
  ~LoadedDll() { FreeLibrary(module); }
  LoadedDll(const LoadedDll&) = delete;
  LoadedDll& operator=(const LoadedDll&) = delete;

  HMODULE module;
  OpenAdapterFn open = procedure<OpenAdapterFn>(module, "WireGuardOpenAdapter");
  CloseAdapterFn close = procedure<CloseAdapterFn>(module, "WireGuardCloseAdapter");
  GetConfigurationFn get = procedure<GetConfigurationFn>(module, "WireGuardGetConfiguration");
  SetConfigurationFn set = procedure<SetConfigurationFn>(module, "WireGuardSetConfiguration");
};

class DllAdapter final : public NtAdapter {
 public:
  DllAdapter(std::shared_ptr<LoadedDll> dll, HANDLE adapter, std::string name)
      : dll_(std::move(dll)), adapter_(adapter), name_(std::move(name)) {}
  ~DllAdapter() override { dll_->close(adapter_); }
  DllAdapter(const DllAdapter&) = delete;
  DllAdapter& operator=(const DllAdapter&) = delete;

  // The buffers come from operator new, aligned beyond the 8 bytes the records need.
  Result<size_t> getConfiguration(std::span<std::byte> buffer) override {
    DWORD bytes = static_cast<DWORD>(buffer.size());
    if (dll_->get(adapter_, buffer.data(), &bytes)) return static_cast<size_t>(bytes);
    DWORD code = GetLastError();
    if (code == ERROR_MORE_DATA) return static_cast<size_t>(bytes);
    return fail(windowsError("reading the configuration of WireGuard adapter " + name_, code));
  }

  Result<void> setConfiguration(std::span<const std::byte> configuration) override {
    if (dll_->set(adapter_, configuration.data(), static_cast<DWORD>(configuration.size()))) {
      return {};
    }
    return fail(windowsError("configuring WireGuard adapter " + name_, GetLastError()));
  }

 private:
  std::shared_ptr<LoadedDll> dll_;
  HANDLE adapter_;
  std::string name_;
};

class WireGuardNtDll final : public NtDriver {
 public:
  Result<std::unique_ptr<NtAdapter>> openAdapter(const std::string& interfaceName) override {
    // Without the driver's library there is no WireGuard-NT adapter to program.
    HMODULE module =
        LoadLibraryExW(L"wireguard.dll", nullptr,
                       LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!module) return std::unique_ptr<NtAdapter>();
    auto dll = std::make_shared<LoadedDll>(module);
    if (!dll->open || !dll->close || !dll->get || !dll->set) {
      return fail("wireguard.dll does not provide the WireGuard-NT functions");
    }
    HANDLE adapter = dll->open(toUtf16(interfaceName).c_str());
    if (!adapter) {
      DWORD code = GetLastError();
      if (isNotFound(code)) return std::unique_ptr<NtAdapter>();
      return fail(windowsError("opening WireGuard adapter " + interfaceName, code));
    }
    return std::unique_ptr<NtAdapter>(
        std::make_unique<DllAdapter>(std::move(dll), adapter, interfaceName));
  }
};

}  // namespace

std::unique_ptr<NtDriver> makeWireGuardNtDll() { return std::make_unique<WireGuardNtDll>(); }

}  // namespace norvane
