#include "platform/process/windows_command_line.h"

namespace norvane {

std::string quoteWindowsArgument(std::string_view argument) {
  if (argument.empty()) return "\"\"";
  if (argument.find_first_of(" \t\n\v\"") == std::string_view::npos) return std::string(argument);

  std::string quoted = "\"";
  size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a double quote escape it, so each of them and the quote itself need
    // a backslash of their own; elsewhere they are taken literally.
    quoted.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    quoted += c;
    backslashes = 0;
  }
  // The closing quote follows, so trailing backslashes are doubled too.
  quoted.append(2 * backslashes, '\\');
  quoted += '"';
  return quoted;
}

std::string windowsCommandLine(const std::vector<std::string>& arguments) {
  std::string line;
  for (const std::string& argument : arguments) {
    if (!line.empty()) line += ' ';
    line += quoteWindowsArgument(argument);
  }
  return line;
}

}  // namespace norvane
