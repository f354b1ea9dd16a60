#include "autostart/autostart.h"

#include "platform/host/host.h"
#include "platform/process/process.h"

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

Result<void> Enable() {
  Result<std::string> path = executablePath();
  if (!path) return fail(path.error());
  return EnableFor(*path);
}

Result<void> EnableFor(const std::string& executablePath) {
  return runProcessToSuccess(kRegTool, autostartAddArguments(executablePath));
}

Result<void> Disable() { return runProcessToSuccess(kRegTool, autostartDeleteArguments()); }

bool IsEnabled() {
  Result<ProcessOutcome> outcome =
      runProcess(kRegTool, autostartQueryArguments(), ChildOutput::Capture);
  return outcome && outcome->exitStatus == 0 &&
         outcome->output.find(kValueName) != std::string::npos;
}

}  // namespace norvane
