#include "platform/process/tool_search.h"

#include "core/text.h"

namespace norvane {
namespace {

bool isWindowsSeparator(char c) { return c == '\\' || c == '/'; }

}  // namespace

bool isAbsolutePosixFolder(std::string_view folder) { return !folder.empty() && folder[0] == '/'; }

bool isAbsoluteWindowsFolder(std::string_view folder) {
  const bool driveRoot = folder.size() >= 3 && folder[1] == ':' && isWindowsSeparator(folder[2]);
  const bool uncPath =
      folder.size() >= 2 && isWindowsSeparator(folder[0]) && isWindowsSeparator(folder[1]);
  return driveRoot || uncPath;
}

Result<std::string> findTool(std::string_view tool, std::string_view searchPath,
                             const ToolSearchRules& rules, const UsableFile& usable) {
  const std::string quoted = "exec: \"" + std::string(tool) + "\"";
  if (tool.empty() || tool.find_first_of(rules.forbiddenInName) != std::string_view::npos) {
    return fail(quoted + ": not a tool name");
  }
  std::string fileName(tool);
  if (!endsWithIgnoringCase(tool, rules.fileSuffix)) fileName += rules.fileSuffix;

  size_t start = 0;
  while (start <= searchPath.size()) {
    size_t end = searchPath.find(rules.listSeparator, start);
    if (end == std::string_view::npos) end = searchPath.size();
    std::string folder(searchPath.substr(start, end - start));
    start = end + 1;
    if (!rules.isAbsoluteFolder(folder)) continue;
    if (rules.folderSeparators.find(folder.back()) == std::string_view::npos) {
      folder += rules.folderSeparators.front();
    }
    std::string candidate = folder + fileName;
    if (usable(candidate)) return candidate;
  }
  return fail(quoted + ": executable file not found in " + std::string(rules.pathVariable));
}

}  // namespace norvane
