#include "platform/process/process.h"

namespace norvane {

Result<void> ToolRunner::runToSuccess(const std::string& tool,
                                      const std::vector<std::string>& args) {
  Result<ProcessOutcome> outcome = run(tool, args, ChildOutput::Discard);
  if (!outcome) return fail(outcome.error());
  if (outcome->exitStatus != 0) return fail("exit status " + std::to_string(outcome->exitStatus));
  return {};
}

Result<void> runProcessToSuccess(const std::string& tool, const std::vector<std::string>& args) {
  return SystemToolRunner().runToSuccess(tool, args);
}

}  // namespace norvane
