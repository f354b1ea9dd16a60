#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"

namespace norvane {

// How a finished child process ended.
struct ProcessOutcome {
  int exitStatus = 0;  // on POSIX, a child ended by a signal reports 128 plus its number
  std::string output;  // standard output and standard error together, when captured
};

enum class ChildOutput { Discard, Capture };

// Runs a system tool and waits for it. The tool is found by name on the search path, PATH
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

// The runner of the shipped program, behind the free functions above. Default-constructed it
// searches the PATH of the moment of each call; given a search path (folders separated as in
// PATH), it searches that instead and leaves the environment alone.
class SystemToolRunner final : public ToolRunner {
 public:
  SystemToolRunner() = default;
  explicit SystemToolRunner(std::string searchPath) : searchPath_(std::move(searchPath)) {}

  Result<ProcessOutcome> run(const std::string& tool, const std::vector<std::string>& args,
                             ChildOutput output) override;
  Result<void> start(const std::string& tool, const std::vector<std::string>& args) override;

 private:
  std::string searchPath() const;

  std::optional<std::string> searchPath_;
};

}  // namespace norvane
