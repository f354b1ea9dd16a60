// A recording stand-in for the system tools (reg, powershell, the browser's opener): every run
// is kept as a value, a tool answers as the test scripts it, and an unscripted reg keeps the one
// registry value of start at login in memory.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/process/process.h"

namespace norvane::testing {

struct ToolRun {
  std::string tool;
  std::vector<std::string> args;
  bool operator==(const ToolRun&) const = default;
};

class FakeTools final : public ToolRunner {
 public:
  Result<ProcessOutcome> run(const std::string& tool, const std::vector<std::string>& args,
                             ChildOutput output) override {
    std::function<void(const ToolRun&)> hook;
    {
      std::lock_guard lock(mutex_);
      runs_.push_back({tool, args});
      changed_.notify_all();
      hook = beforeAnswer_;
    }
    // Runs unlocked: it may wait for the test, as a slow tool would.
    if (hook) hook({tool, args});
    std::lock_guard lock(mutex_);
    if (missing_.count(tool)) return fail("exec: \"" + tool + "\": executable file not found");
    if (auto scripted = scripted_.find(tool); scripted != scripted_.end()) {
      return ProcessOutcome{scripted->second.exitStatus,
                            output == ChildOutput::Capture ? scripted->second.output : ""};
    }
    if (tool == "reg") return answerReg(args, output);
    return ProcessOutcome{0, ""};
  }

  Result<void> start(const std::string& tool, const std::vector<std::string>& args) override {
    std::lock_guard lock(mutex_);
    started_.push_back({tool, args});
    if (missing_.count(tool)) return fail("exec: \"" + tool + "\": executable file not found");
    return {};
  }

  // Every run that was waited for, in order.
  std::vector<ToolRun> runs() const {
    std::lock_guard lock(mutex_);
    return runs_;
  }
  // The runs of one tool, by their last argument (PowerShell's command text, for one).
  std::vector<std::string> lastArguments(const std::string& tool) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> found;
    for (const ToolRun& run : runs_) {
      if (run.tool == tool && !run.args.empty()) found.push_back(run.args.back());
    }
    return found;
  }
  std::vector<ToolRun> started() const {
    std::lock_guard lock(mutex_);
    return started_;
  }
  bool waitForRuns(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return runs_.size() >= count; });
  }

  // Every run of the tool ends so, instead of what the fake would otherwise answer.
  void script(const std::string& tool, ProcessOutcome outcome) {
    std::lock_guard lock(mutex_);
    scripted_[tool] = std::move(outcome);
  }
  void makeMissing(const std::string& tool) {
    std::lock_guard lock(mutex_);
    missing_.insert(tool);
  }
  // Runs before each waited-for run answers.
  void beforeAnswer(std::function<void(const ToolRun&)> hook) {
    std::lock_guard lock(mutex_);
    beforeAnswer_ = std::move(hook);
  }

  // The data of the start-at-login value, or nothing while there is none.
  std::optional<std::string> registryValue() const {
    std::lock_guard lock(mutex_);
    return registryValue_;
  }
  void setRegistryValue(std::optional<std::string> data) {
    std::lock_guard lock(mutex_);
    registryValue_ = std::move(data);
  }

 private:
  // "reg add KEY /v NAME /t REG_SZ /d DATA /f", "reg delete KEY /v NAME /f", "reg query KEY /v
  // NAME", for the one value the client owns.
  ProcessOutcome answerReg(const std::vector<std::string>& args, ChildOutput output) {
    const std::string verb = args.empty() ? "" : args[0];
    auto valueOf = [&](const std::string& flag) -> std::optional<std::string> {
      for (size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == flag) return args[i + 1];
      }
      return std::nullopt;
    };
    if (verb == "add" && valueOf("/d")) {
      registryValue_ = valueOf("/d");
      return {0, ""};
    }
    if (verb == "delete" && registryValue_) {
      registryValue_.reset();
      return {0, ""};
    }
    if (verb == "query" && registryValue_) {
      std::string text = "    " + valueOf("/v").value_or("") + "    REG_SZ    " + *registryValue_;
      return {0, output == ChildOutput::Capture ? text : ""};
    }
    return {1, ""};
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<ToolRun> runs_;
  std::vector<ToolRun> started_;
  std::map<std::string, ProcessOutcome> scripted_;
  std::set<std::string> missing_;
  std::function<void(const ToolRun&)> beforeAnswer_;
  std::optional<std::string> registryValue_;
};

}  // namespace norvane::testing
