#include <windows.h>

#include "platform/system_error/system_error.h"
#include "platform/windows_text.h"

namespace norvane {

std::string windowsErrorText(unsigned long code, void* module) {
  const DWORD flags =
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS |
      (module != nullptr ? FORMAT_MESSAGE_FROM_HMODULE : FORMAT_MESSAGE_FROM_SYSTEM);
  wchar_t* buffer = nullptr;
  const DWORD length =
      FormatMessageW(flags, module, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text = length > 0 && buffer != nullptr ? toUtf8({buffer, length}) : std::string();
  if (buffer != nullptr) LocalFree(buffer);
  // Messages end in a full stop and a line break, which would sit badly before the number.
  while (!text.empty() &&
         (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.')) {
    text.pop_back();
  }
  return systemErrorText(text, static_cast<long>(code));
}

Error windowsError(std::string_view what, unsigned long code) {
  return Error(std::string(what) + ": " + windowsErrorText(code));
}

}  // namespace norvane
