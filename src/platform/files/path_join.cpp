#include "platform/files/path_join.h"

#include <algorithm>
#include <vector>

namespace norvane {
namespace {

struct PathRules {
  char separator;
  bool windows;

  bool isSeparator(char c) const { return c == separator || (windows && c == '/'); }
};

// Length of the leading volume: "C:" or "\\host\share" under the Windows rules, else 0.
size_t volumeLength(const std::string& path, const PathRules& rules) {
  if (!rules.windows) return 0;
  const auto isLetter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (path.size() >= 2 && path[1] == ':' && isLetter(path[0])) return 2;
  if (path.size() >= 3 && rules.isSeparator(path[0]) && rules.isSeparator(path[1]) &&
      !rules.isSeparator(path[2])) {
    size_t host = 2;
    while (host < path.size() && !rules.isSeparator(path[host])) ++host;
    if (host + 1 < path.size() && !rules.isSeparator(path[host + 1])) {
      size_t share = host + 1;
      while (share < path.size() && !rules.isSeparator(path[share])) ++share;
      return share;
    }
  }
  return 0;
}

// The shortest path naming the same file, computed lexically, with the platform's separator.
std::string cleanPath(const std::string& path, const PathRules& rules) {
  const size_t volLen = volumeLength(path, rules);
  std::string volume = path.substr(0, volLen);
  if (rules.windows) std::replace(volume.begin(), volume.end(), '/', '\\');
  const std::string rest = path.substr(volLen);
  if (rest.empty()) {
    // A bare UNC volume stays as it is; a bare drive or nothing at all means its current folder.
    return volLen > 1 && rules.isSeparator(path[0]) ? volume : volume + ".";
  }

  const bool rooted = rules.isSeparator(rest[0]);
  std::vector<std::string> parts;
  size_t fixedParts = 0;  // leading ".." of a relative path, which nothing can cancel
  size_t i = 0;
  while (i < rest.size()) {
    if (rules.isSeparator(rest[i])) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < rest.size() && !rules.isSeparator(rest[end])) ++end;
    std::string part = rest.substr(i, end - i);
    i = end;
    if (part == ".") continue;
    if (part == "..") {
      if (parts.size() > fixedParts) {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
        ++fixedParts;
      }
      continue;
    }
    parts.push_back(part);
  }

  std::string cleaned = volume;
  if (rooted) cleaned += rules.separator;
  for (size_t p = 0; p < parts.size(); ++p) {
    if (p > 0) cleaned += rules.separator;
    cleaned += parts[p];
  }
  if (cleaned.size() == volume.size()) cleaned += '.';
  return cleaned;
}

std::string joinWith(const std::string& folder, const std::string& name, const PathRules& rules) {
  if (folder.empty()) return name.empty() ? std::string() : cleanPath(name, rules);
  if (name.empty()) return cleanPath(folder, rules);
  std::string joined = folder;
  if (rules.isSeparator(joined.back())) {
    // Leading separators of the name must not turn "C:\" + "\x" into a UNC-looking path.
    size_t skip = 0;
    while (skip < name.size() && rules.isSeparator(name[skip])) ++skip;
    joined += name.substr(skip);
  } else if (rules.windows && joined.back() == ':') {
    // "C:" + "x" stays relative to the drive's current folder, as on Windows.
    joined += name;
  } else {
    joined += rules.separator;
    joined += name;
  }
  return cleanPath(joined, rules);
}

}  // namespace

std::string joinPosixPath(const std::string& folder, const std::string& name) {
  return joinWith(folder, name, PathRules{'/', false});
}

std::string joinWindowsPath(const std::string& folder, const std::string& name) {
  return joinWith(folder, name, PathRules{'\\', true});
}

}  // namespace norvane
