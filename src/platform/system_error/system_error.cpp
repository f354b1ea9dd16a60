#include "platform/system_error/system_error.h"

#include <cstring>

namespace norvane {

std::string systemErrorText(std::string_view text, long code) {
  const std::string number = "error " + std::to_string(code);
  return text.empty() ? number : std::string(text) + " (" + number + ")";
}

std::string errnoText(int code) { return systemErrorText(std::strerror(code), code); }

Error errnoError(std::string_view what, int code) {
  return Error(std::string(what) + ": " + errnoText(code));
}

}  // namespace norvane
