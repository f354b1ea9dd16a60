#pragma once

#include <string>
#include <vector>

#include "core/error.h"

namespace norvane {

// How a finished child process ended.
struct ProcessOutcome {
  int exitStatus = 0;  // on POSIX, a child ended by a signal reports 128 plus its number
  std::string output;  // standard output and standard error together, when captured
};

enum class ChildOutput { Discard, Capture };

// Runs a system tool and waits for it. The tool is found by name on the executable search path
// (never in the current folder; ".exe" appended on Windows); each argument reaches the child as
// one argument of its own. The child inherits the environment and the working folder.
// An error means the tool could not be found or started; a non-zero exit is an outcome.
Result<ProcessOutcome> runProcess(const std::string& tool, const std::vector<std::string>& args,
                                  ChildOutput output = ChildOutput::Discard);

// Starts a system tool found as above and returns at once, without waiting for it.
Result<void> startProcess(const std::string& tool, const std::vector<std::string>& args);

// runProcess that also counts a non-zero exit as a failure, reported as "exit status N".
Result<void> runProcessToSuccess(const std::string& tool, const std::vector<std::string>& args);

// How the client runs system tools (reg, powershell, the browser's opener): the process runner
// above in the shipped program, a recording fake in tests.
class ToolRunner {
 public:
  virtual ~ToolRunner() = default;
  virtual Result<ProcessOutcome> run(const std::string& tool, const std::vector<std::string>& args,
                                     ChildOutput output) = 0;
  virtual Result<void> start(const std::string& tool, const std::vector<std::string>& args) = 0;

  // run, counting a non-zero exit as a failure, reported as "exit status N".
  Result<void> runToSuccess(const std::string& tool, const std::vector<std::string>& args);
};

class SystemToolRunner final : public ToolRunner {
 public:
  Result<ProcessOutcome> run(const std::string& tool, const std::vector<std::string>& args,
                             ChildOutput output) override {
    return runProcess(tool, args, output);
  }
  Result<void> start(const std::string& tool, const std::vector<std::string>& args) override {
    return startProcess(tool, args);
  }
};

}  // namespace norvane
