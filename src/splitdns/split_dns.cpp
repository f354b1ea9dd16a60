#include "splitdns/split_dns.h"

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "core/log.h"
#include "platform/process/process.h"
#include "splitdns/nrpt_commands.h"

namespace norvane {

namespace {

// Runs every split-DNS job of the process on one worker, in the order the jobs were queued, so
// that applications and stops that overlap never interleave their PowerShell runs.
class SplitDnsQueue {
 public:
  static SplitDnsQueue& instance() {
    // Never freed: the worker still waits on it while the process ends.
    static SplitDnsQueue* queue = new SplitDnsQueue;
    return *queue;
  }

  std::future<void> push(std::function<void()> job) {
    std::packaged_task<void()> task(std::move(job));
    std::future<void> done = task.get_future();
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(task));
    }
    ready_.notify_one();
    return done;
  }

 private:
  SplitDnsQueue() {
    std::thread([this] { work(); }).detach();
  }

  [[noreturn]] void work() {
    for (;;) {
      std::packaged_task<void()> task;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return !jobs_.empty(); });
        task = std::move(jobs_.front());
        jobs_.pop_front();
      }
      task();
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::packaged_task<void()>> jobs_;
};

Result<void> runPowerShell(const std::string& command) {
  return runProcessToSuccess("powershell", powerShellArguments(command));
}

void removeRules() {
  // The rules may be gone already, or the tool refused: either way nothing is left to do.
  (void)runPowerShell(removeNrptRulesCommand());
}

std::string joined(const std::vector<std::string>& items) {
  std::string text;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) text += ",";
    text += items[i];
  }
  return text;
}

}  // namespace

void ApplySplitDNS(const std::string& /*interfaceName*/, const std::vector<std::string>& domains,
                   const std::vector<std::string>& servers,
                   const std::function<bool()>& stillWanted) {
  if (domains.empty() || servers.empty()) return;
  const std::string& nameServer = servers.front();
  const std::optional<std::string> addCommand = addNrptRuleCommand(domains, nameServer);

  SplitDnsQueue::instance()
      .push([&] {
        if (stillWanted && !stillWanted()) return;
        removeRules();
        if (!addCommand) return;
        if (Result<void> added = runPowerShell(*addCommand); !added) {
          logLine("Windows NRPT Split-DNS notice (requires admin/service): " +
                  added.error().message());
        } else {
          logLine("Windows Split-DNS active (" + joined(domains) + " -> " + nameServer + ")");
        }
      })
      .wait();
}

void RemoveSplitDNS(const std::string& /*interfaceName*/) {
  SplitDnsQueue::instance().push(removeRules).wait();
}

void QueueRemoveSplitDNS(const std::string& /*interfaceName*/) {
  SplitDnsQueue::instance().push(removeRules);
}

}  // namespace norvane
