#include "splitdns/split_dns.h"

#include <optional>

#include "core/log.h"
#include "platform/start_thread.h"
#include "splitdns/nrpt_commands.h"

namespace norvane {

namespace {

std::string joined(const std::vector<std::string>& items) {
  std::string text;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) text += ",";
    text += items[i];
  }
  return text;
}

}  // namespace

SplitDns::SplitDns(ToolRunner& tools) : tools_(tools) {}

// Queued jobs still run when the object goes, so that a removal queued last is not lost.
SplitDns::~SplitDns() {
  std::thread last;
  {
    std::lock_guard lock(mutex_);
    last = std::move(worker_);
  }
  if (last.joinable()) last.join();
}

std::future<void> SplitDns::push(std::function<void()> job) {
  std::packaged_task<void()> task(std::move(job));
  std::future<void> done = task.get_future();
  std::lock_guard lock(mutex_);
  jobs_.push_back(std::move(task));
  if (!working_) {
    working_ = true;
    // The worker before has left its loop and touches nothing any more: joining it is quick.
    if (worker_.joinable()) worker_.join();
    worker_ = startThread([this] { work(); });
  }
  return done;
}

void SplitDns::work() {
  for (;;) {
    std::packaged_task<void()> task;
    {
      std::lock_guard lock(mutex_);
      if (jobs_.empty()) {
        working_ = false;
        return;
      }
      task = std::move(jobs_.front());
      jobs_.pop_front();
    }
    task();
  }
}

Result<void> SplitDns::runPowerShell(const std::string& command) {
  return tools_.runToSuccess("powershell", powerShellArguments(command));
}

void SplitDns::removeRules() {
  // The rules may be gone already, or the tool refused: either way nothing is left to do.
  (void)runPowerShell(removeNrptRulesCommand());
}

void SplitDns::ApplySplitDNS(const std::string& /*interfaceName*/,
                             const std::vector<std::string>& domains,
                             const std::vector<std::string>& servers,
                             const std::function<bool()>& stillWanted) {
  if (domains.empty() || servers.empty()) return;
  const std::string& nameServer = servers.front();
  const std::optional<std::string> addCommand = addNrptRuleCommand(domains, nameServer);

  push([&] {
    if (stillWanted && !stillWanted()) return;
    removeRules();
    if (!addCommand) return;
    if (Result<void> added = runPowerShell(*addCommand); !added) {
      logLine("Windows NRPT Split-DNS notice (requires admin/service): " + added.error().message());
    } else {
      logLine("Windows Split-DNS active (" + joined(domains) + " -> " + nameServer + ")");
    }
  }).wait();
}

void SplitDns::RemoveSplitDNS(const std::string& /*interfaceName*/) {
  push([this] { removeRules(); }).wait();
}

void SplitDns::QueueRemoveSplitDNS(const std::string& /*interfaceName*/) {
  push([this] { removeRules(); });
}

}  // namespace norvane
