#include "autostart/autostart.h"

namespace norvane {
namespace {

constexpr const char* kRegTool = "reg";
constexpr const char* kRunKey = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const char* kValueName = "NorvaneVPN";

}  // namespace

std::vector<std::string> autostartAddArguments(const std::string& executablePath) {
  // Windows runs the data as a command line, so the path is quoted in case it holds blanks.
  const std::string data = "\"" + executablePath + "\" --no-browser";
  return {"add", kRunKey, "/v", kValueName, "/t", "REG_SZ", "/d", data, "/f"};
}

std::vector<std::string> autostartDeleteArguments() {
  return {"delete", kRunKey, "/v", kValueName, "/f"};
}

std::vector<std::string> autostartQueryArguments() { return {"query", kRunKey, "/v", kValueName}; }

Result<void> Autostart::Enable() {
  Result<std::string> path = host_.executablePath();
  if (!path) return fail(path.error());
  return tools_.runToSuccess(kRegTool, autostartAddArguments(*path));
}

Result<void> Autostart::Disable() {
  return tools_.runToSuccess(kRegTool, autostartDeleteArguments());
}

bool Autostart::IsEnabled() {
  Result<ProcessOutcome> outcome =
      tools_.run(kRegTool, autostartQueryArguments(), ChildOutput::Capture);
  return outcome && outcome->exitStatus == 0 &&
         outcome->output.find(kValueName) != std::string::npos;
}

}  // namespace norvane
