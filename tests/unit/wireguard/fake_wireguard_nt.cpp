// A stand-in for WireGuard-NT's wireguard.dll: one adapter whose name the test chooses, backed
// by a FakeWireGuardDevice, with the failures of each call set by the test and its state read
// and changed through the FakeNt* functions.
#include <windows.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fake/fake_wireguard_device.h"

namespace {

std::wstring adapterName;
DWORD openError = ERROR_FILE_NOT_FOUND, getError = ERROR_SUCCESS, setError = ERROR_SUCCESS;
std::unique_ptr<norvane::FakeWireGuardDevice> device;
std::vector<std::byte> lastConfiguration;
int openAdapters = 0;
DWORD getCalls = 0;
int adapterToken;

// Copies the bytes out when they fit; their size either way.
DWORD giveOut(const void* data, DWORD bytes, void* out, DWORD size) {
  if (out && size >= bytes) std::memcpy(out, data, bytes);
  return bytes;
}

}  // namespace

// Leaves a mark in the process that outlives the library, so that a test can tell whether it
// was ever loaded.
BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) SetEnvironmentVariableW(L"FAKE_WIREGUARD_NT_LOADED", L"1");
  return TRUE;
}

extern "C" {

__declspec(dllexport) void FakeNtReset(const wchar_t* name, DWORD openFailure, DWORD getFailure,
                                       DWORD setFailure) {
  adapterName = name;
  openError = openFailure;
  getError = getFailure;
  setError = setFailure;
  device = std::make_unique<norvane::FakeWireGuardDevice>();
  lastConfiguration.clear();
  openAdapters = 0;
  getCalls = 0;
}

__declspec(dllexport) int FakeNtOpenAdapters() { return openAdapters; }
__declspec(dllexport) DWORD FakeNtGetCalls() { return getCalls; }

__declspec(dllexport) DWORD FakeNtLastConfiguration(void* out, DWORD size) {
  return giveOut(lastConfiguration.data(), static_cast<DWORD>(lastConfiguration.size()), out, size);
}

// A request of the text protocol to the device, as another program would change it.
__declspec(dllexport) DWORD FakeNtUapi(const char* request, char* out, DWORD size) {
  std::string reply = device->uapi(request);
  return giveOut(reply.data(), static_cast<DWORD>(reply.size()), out, size);
}

__declspec(dllexport) DWORD FakeNtDescribe(char* out, DWORD size) {
  std::string text = device->snapshot().describe();
  return giveOut(text.data(), static_cast<DWORD>(text.size()), out, size);
}

__declspec(dllexport) HANDLE WINAPI WireGuardOpenAdapter(LPCWSTR name) {
  if (adapterName != name) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  if (openError != ERROR_SUCCESS) {
    SetLastError(openError);
    return nullptr;
  }
  ++openAdapters;
  return &adapterToken;
}

__declspec(dllexport) VOID WINAPI WireGuardCloseAdapter(HANDLE adapter) {
  if (adapter == &adapterToken) --openAdapters;
}

__declspec(dllexport) BOOL WINAPI
    WireGuardGetConfiguration(HANDLE adapter, void* config, DWORD* bytes) {
  ++getCalls;
  if (adapter != &adapterToken) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (getError != ERROR_SUCCESS) {
    SetLastError(getError);
    return FALSE;
  }
  std::vector<std::byte> configuration = device->ntConfiguration();
  DWORD needed = static_cast<DWORD>(configuration.size());
  if (*bytes < needed) {
    *bytes = needed;
    SetLastError(ERROR_MORE_DATA);
    return FALSE;
  }
  std::memcpy(config, configuration.data(), needed);
  *bytes = needed;
  return TRUE;
}

__declspec(dllexport) BOOL WINAPI
    WireGuardSetConfiguration(HANDLE adapter, const void* config, DWORD bytes) {
  if (adapter != &adapterToken) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  const auto* begin = static_cast<const std::byte*>(config);
  lastConfiguration.assign(begin, begin + bytes);
  if (setError != ERROR_SUCCESS) {
    SetLastError(setError);
    return FALSE;
  }
  DWORD code = device->applyNt(lastConfiguration);
  if (code != ERROR_SUCCESS) {
    SetLastError(code);
    return FALSE;
  }
  return TRUE;
}
}
