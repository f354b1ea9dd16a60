#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace norvane {

// How one platform names a tool and reads its executable search path.
struct ToolSearchRules {
  char listSeparator;                 // between the folders of the search path
  std::string_view folderSeparators;  // the first one joins a folder and a file name
  std::string_view forbiddenInName;   // characters that make a name a path
  std::string_view fileSuffix;        // appended unless the name ends with it, in any case
  std::string_view pathVariable;      // how error texts name the search path
  bool (*isAbsoluteFolder)(std::string_view folder);
};

bool isAbsolutePosixFolder(std::string_view folder);
// A drive root ("C:\", "C:/") or a UNC path ("\\server\share").
bool isAbsoluteWindowsFolder(std::string_view folder);

inline constexpr ToolSearchRules kPosixToolSearch{':', "/",     "/",
                                                  "",  "$PATH", isAbsolutePosixFolder};
inline constexpr ToolSearchRules kWindowsToolSearch{
    ';', "\\/", "\\/:", ".exe", "%PATH%", isAbsoluteWindowsFolder};

// Whether a candidate path names a file the platform can run.
using UsableFile = std::function<bool(const std::string& path)>;

// The tool in the first absolute folder of the search path that holds a usable file of that
// name. Empty and relative entries are skipped, so the current folder is never searched.
// Fails with "exec: \"tool\": not a tool name" or "...: executable file not found in $PATH".
Result<std::string> findTool(std::string_view tool, std::string_view searchPath,
                             const ToolSearchRules& rules, const UsableFile& usable);

}  // namespace norvane
