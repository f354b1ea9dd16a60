#pragma once

// Text conversions for the Windows implementations of the platform layer: the core speaks UTF-8,
// the wide Win32 functions speak UTF-16.

#include <windows.h>

#include <string>
#include <string_view>

namespace norvane {

// Invalid UTF-8 becomes U+FFFD rather than failing: paths and arguments come from our own code
// or from Windows, and a lossy character is better than losing the whole text.
inline std::wstring toUtf16(std::string_view text) {
  if (text.empty()) return {};
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

inline std::string toUtf8(std::wstring_view text) {
  if (text.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(), size,
                      nullptr, nullptr);
  return narrow;
}

}  // namespace norvane
