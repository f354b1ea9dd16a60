#include <windows.h>

#include "platform/dll_search/dll_search.h"
#include "platform/system_error/system_error.h"

namespace norvane {

Result<void> restrictDllSearch() {
  if (!SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32 |
                                LOAD_LIBRARY_SEARCH_APPLICATION_DIR)) {
    return fail(windowsError("SetDefaultDllDirectories", GetLastError()));
  }
  // An empty string also takes the current folder out of the legacy search order, for the few
  // loads that still use it.
  if (!SetDllDirectoryW(L"")) {
    return fail(windowsError("SetDllDirectoryW", GetLastError()));
  }
  return {};
}

}  // namespace norvane
