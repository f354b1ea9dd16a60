#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace norvane {

// Creates the folder and any missing parents; the folder it creates admits only the current
// user (POSIX mode 0700; on Windows a protected access list). An existing folder is fine.
Result<void> createPrivateDirectory(const std::string& path);

// Replaces the file with the given content, admitting only the current user (0600). The content
// goes to a temporary sibling first (see temporary_files.h) and is then renamed over the old
// file, so a crash leaves either the old or the new content, never a truncated file.
Result<void> writePrivateFile(const std::string& path, std::string_view content);

// The whole file, or nothing when it cannot be read.
std::optional<std::string> readWholeFile(const std::string& path);

Result<void> removeFile(const std::string& path);

// The names of everything the folder holds, in no particular order, without "." and "..".
Result<std::vector<std::string>> listFolder(const std::string& path);

// Appends to the file, creating it for the current user only (0600; on Windows a protected
// access list) when it does not exist. Gives the file's size after the write.
Result<unsigned long long> appendPrivateFile(const std::string& path, std::string_view content);

// Renames a file, replacing the target if it exists.
Result<void> renameFile(const std::string& from, const std::string& to);

// Joins a folder and a name by the platform's path rules (backslashes on Windows), cleaning
// the result; an empty folder gives the name alone.
std::string joinPath(const std::string& folder, const std::string& name);

}  // namespace norvane
