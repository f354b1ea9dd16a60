#include "platform/process/process.h"

namespace norvane {

Status runProcessToSuccess(const std::string& tool, const std::vector<std::string>& args) {
  Result<ProcessOutcome> outcome = runProcess(tool, args, ChildOutput::Discard);
  if (!outcome) return outcome.error();
  if (outcome->exitStatus != 0) return Error("exit status " + std::to_string(outcome->exitStatus));
  return ok;
}

}  // namespace norvane
