#include <windows.h>

#include "platform/dll_search/dll_search.h"
#include "platform/windows_text.h"

namespace norvane {

Result<void> restrictDllSearch() {
  if (!SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32 |
                                LOAD_LIBRARY_SEARCH_APPLICATION_DIR)) {
    return fail("SetDefaultDllDirectories: " + windowsErrorText(GetLastError()));
  }
  // An empty string also takes the current folder out of the legacy search order, for the few
  // loads that still use it.
  if (!SetDllDirectoryW(L"")) {
    return fail("SetDllDirectoryW: " + windowsErrorText(GetLastError()));
  }
  return {};
}

}  // namespace norvane
