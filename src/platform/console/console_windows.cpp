#include <windows.h>

#include "platform/console/console.h"

namespace norvane {

bool standardErrorWritable() {
  // A GUI program started without a console or redirection gets no handle at all; a stale one
  // that no longer names a file, pipe or console reports an unknown type with an error.
  HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
  SetLastError(NO_ERROR);
  return GetFileType(handle) != FILE_TYPE_UNKNOWN || GetLastError() == NO_ERROR;
}

}  // namespace norvane
