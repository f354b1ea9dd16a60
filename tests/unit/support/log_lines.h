#pragma once

#include <string>

namespace norvane::testing {

// Lines of captured standard error that contain the text.
inline int countLines(const std::string& logged, const std::string& text) {
  int count = 0;
  for (size_t at = logged.find(text); at != std::string::npos; at = logged.find(text, at + 1)) {
    ++count;
  }
  return count;
}

}  // namespace norvane::testing
