#include "platform/process/process.h"

#include "platform/host/host.h"

namespace norvane {

Result<void> ToolRunner::runToSuccess(const std::string& tool,
                                      const std::vector<std::string>& args) {
  Result<ProcessOutcome> outcome = run(tool, args, ChildOutput::Discard);
  if (!outcome) return fail(outcome.error());
  if (outcome->exitStatus != 0) return fail("exit status " + std::to_string(outcome->exitStatus));
  return {};
}

std::string SystemToolRunner::searchPath() const {
  return searchPath_ ? *searchPath_ : environmentVariable("PATH").value_or("");
}

Result<ProcessOutcome> runProcess(const std::string& tool, const std::vector<std::string>& args,
                                  ChildOutput output) {
  return SystemToolRunner().run(tool, args, output);
}

Result<void> startProcess(const std::string& tool, const std::vector<std::string>& args) {
  return SystemToolRunner().start(tool, args);
}

Result<void> runProcessToSuccess(const std::string& tool, const std::vector<std::string>& args) {
  return SystemToolRunner().runToSuccess(tool, args);
}

}  // namespace norvane
