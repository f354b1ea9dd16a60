#pragma once

// Errors of system calls read the same on every system: "<what>: <the system's text> (error N)",
// or "<what>: error N" where the system has no text for the code (Wine lacks many).

#include <string>
#include <string_view>

#include "core/error.h"

namespace norvane {

// "<text> (error N)", or "error N" for an empty text.
std::string systemErrorText(std::string_view text, long code);

// An errno value as systemErrorText writes it, with strerror's text.
std::string errnoText(int code);
Error errnoError(std::string_view what, int code);

// A Win32 or Winsock error code as systemErrorText writes it, with the text of the system's
// message table (of `module`'s, when one is given). Windows only.
std::string windowsErrorText(unsigned long code, void* module = nullptr);
Error windowsError(std::string_view what, unsigned long code);

}  // namespace norvane
