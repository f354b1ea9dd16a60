// A stand-in for WireGuard-NT's wireguard.dll: one adapter whose name the test chooses, the
// configuration buffer kept as it was given, and the answers of each call set by the test
// through the FakeNt* functions.
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

std::wstring adapterName;
DWORD openError = ERROR_FILE_NOT_FOUND;
DWORD setError = ERROR_SUCCESS;
std::vector<unsigned char> lastConfiguration;
int openAdapters = 0;
int adapterToken;

}  // namespace

// Leaves a mark in the process that outlives the library, so that a test can tell whether it
// was ever loaded.
BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) SetEnvironmentVariableW(L"FAKE_WIREGUARD_NT_LOADED", L"1");
  return TRUE;
}

extern "C" {

__declspec(dllexport) void FakeNtReset(const wchar_t* name, DWORD openFailure, DWORD setFailure) {
  adapterName = name;
  openError = openFailure;
  setError = setFailure;
  lastConfiguration.clear();
  openAdapters = 0;
}

__declspec(dllexport) int FakeNtOpenAdapters() { return openAdapters; }

__declspec(dllexport) DWORD FakeNtLastConfiguration(void* out, DWORD size) {
  DWORD bytes = static_cast<DWORD>(lastConfiguration.size());
  if (out && size >= bytes) std::memcpy(out, lastConfiguration.data(), bytes);
  return bytes;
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
    WireGuardSetConfiguration(HANDLE adapter, const void* config, DWORD bytes) {
  if (adapter != &adapterToken) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  const auto* begin = static_cast<const unsigned char*>(config);
  lastConfiguration.assign(begin, begin + bytes);
  if (setError != ERROR_SUCCESS) {
    SetLastError(setError);
    return FALSE;
  }
  return TRUE;
}
}
