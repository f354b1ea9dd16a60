// The search-path rules of both runners, against a made-up set of files.
#include "platform/process/tool_search.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace norvane {
namespace {

struct SearchCase {
  const char* what;
  const ToolSearchRules& rules;
  std::string tool;
  std::string searchPath;
  std::set<std::string> usableFiles;
  std::string found;  // empty when nothing is found
};

TEST(ToolSearch, FindsTheFirstAbsoluteFolderWithAUsableFile) {
  const ToolSearchRules& posix = kPosixToolSearch;
  const ToolSearchRules& windows = kWindowsToolSearch;
  const std::vector<SearchCase> cases = {
      {"posix: first folder that holds it",
       posix,
       "tool",
       "/a:/b:/c",
       {"/b/tool", "/c/tool"},
       "/b/tool"},
      {"posix: empty and relative entries skipped",
       posix,
       "tool",
       ":.::bin:./bin:/abs",
       {"tool", "./tool", "bin/tool", "./bin/tool", "/tool", "/abs/tool"},
       "/abs/tool"},
      {"posix: only relative entries", posix, "tool", ".:bin", {"./tool", "bin/tool"}, ""},
      {"posix: empty search path", posix, "tool", "", {"/tool", "tool"}, ""},
      {"posix: a trailing slash is not doubled",
       posix,
       "tool",
       "/usr/bin/",
       {"/usr/bin/tool"},
       "/usr/bin/tool"},
      {"posix: no suffix added", posix, "tool", "/bin", {"/bin/tool.exe"}, ""},
      {"posix: ';' is part of a folder",
       posix,
       "tool",
       "/a;/b",
       {"/a;/b/tool", "/b/tool"},
       "/a;/b/tool"},
      {"posix: backslash folders are relative",
       posix,
       "tool",
       "\\\\server\\share:C:\\bin",
       {"\\\\server\\share/tool", "C:\\bin/tool"},
       ""},
      {"windows: drive roots, '.exe' added",
       windows,
       "reg",
       "C:\\Windows\\System32;D:/tools",
       {"D:/tools\\reg.exe"},
       "D:/tools\\reg.exe"},
      {"windows: a trailing separator is kept",
       windows,
       "reg",
       "C:\\bin\\;D:/bin/",
       {"D:/bin/reg.exe"},
       "D:/bin/reg.exe"},
      {"windows: UNC folders",
       windows,
       "tool",
       "\\\\server\\share;//host/share",
       {"//host/share\\tool.exe"},
       "//host/share\\tool.exe"},
      {"windows: '.exe' in any case is not added again",
       windows,
       "Cmd.EXE",
       "C:\\w",
       {"C:\\w\\Cmd.EXE"},
       "C:\\w\\Cmd.EXE"},
      {"windows: another suffix still gets '.exe'",
       windows,
       "setup.msi",
       "C:\\w",
       {"C:\\w\\setup.msi", "C:\\w\\setup.msi.exe"},
       "C:\\w\\setup.msi.exe"},
      {"windows: empty, relative and drive-relative entries skipped",
       windows,
       "tool",
       ";.;bin;C:bin;\\bin;/bin;C:",
       {"tool.exe", ".\\tool.exe", "bin\\tool.exe", "C:bin\\tool.exe", "\\bin\\tool.exe",
        "/bin\\tool.exe", "C:\\tool.exe"},
       ""},
      {"windows: ':' is part of a folder",
       windows,
       "tool",
       "C:\\a:C:\\b",
       {"C:\\a:C:\\b\\tool.exe"},
       "C:\\a:C:\\b\\tool.exe"},
  };
  for (const SearchCase& c : cases) {
    std::vector<std::string> asked;
    Result<std::string> found =
        findTool(c.tool, c.searchPath, c.rules, [&](const std::string& path) {
          asked.push_back(path);
          return c.usableFiles.contains(path);
        });
    EXPECT_EQ(found.value_or(""), c.found) << c.what;
    for (const std::string& path : asked) {
      EXPECT_TRUE(c.rules.isAbsoluteFolder(path)) << c.what << ": asked about " << path;
    }
  }
}

TEST(ToolSearch, ErrorsNameTheToolAndTheSearchPath) {
  struct ErrorCase {
    const ToolSearchRules& rules;
    std::string tool;
    std::string message;
  };
  const std::vector<ErrorCase> cases = {
      {kPosixToolSearch, "missing", "exec: \"missing\": executable file not found in $PATH"},
      {kWindowsToolSearch, "missing", "exec: \"missing\": executable file not found in %PATH%"},
      {kPosixToolSearch, "", "exec: \"\": not a tool name"},
      {kPosixToolSearch, "./tool", "exec: \"./tool\": not a tool name"},
      {kPosixToolSearch, "/bin/sh", "exec: \"/bin/sh\": not a tool name"},
      {kWindowsToolSearch, "", "exec: \"\": not a tool name"},
      {kWindowsToolSearch, "sub\\tool", "exec: \"sub\\tool\": not a tool name"},
      {kWindowsToolSearch, "sub/tool", "exec: \"sub/tool\": not a tool name"},
      {kWindowsToolSearch, "C:tool", "exec: \"C:tool\": not a tool name"},
  };
  for (const ErrorCase& c : cases) {
    bool asked = false;
    Result<std::string> found = findTool(c.tool, "/bin;C:\\bin", c.rules, [&](const std::string&) {
      asked = true;
      return false;
    });
    ASSERT_FALSE(found) << c.tool;
    EXPECT_EQ(found.error().message(), c.message);
    if (c.message.ends_with("not a tool name")) {
      EXPECT_FALSE(asked) << c.tool;
    }
  }
}

}  // namespace
}  // namespace norvane
