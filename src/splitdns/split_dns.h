#pragma once

#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/process/process.h"

namespace norvane {

// The client's NRPT rules, changed through PowerShell. Every run goes through one queue, worked
// off in order by a thread of this object, so that applications and stops that overlap never
// interleave their PowerShell runs. The thread runs only while there is work: rules change
// seldom, and an idle thread still costs its memory.
class SplitDns {
 public:
  explicit SplitDns(ToolRunner& tools);
  ~SplitDns();
  SplitDns(const SplitDns&) = delete;
  SplitDns& operator=(const SplitDns&) = delete;

  // Replaces the client's NRPT rules by one for the given domains and the first name server,
  // and logs the outcome. Waits for its turn and its runs; a run whose stillWanted answers
  // false when its turn comes is skipped.
  void ApplySplitDNS(const std::string& interfaceName, const std::vector<std::string>& domains,
                     const std::vector<std::string>& servers,
                     const std::function<bool()>& stillWanted = {});

  // Removes every NRPT rule of the client; failures are ignored. Waits for its turn and its run.
  void RemoveSplitDNS(const std::string& interfaceName);

  // Puts a removal on the queue and returns without waiting for it.
  void QueueRemoveSplitDNS(const std::string& interfaceName);

 private:
  std::future<void> push(std::function<void()> job);
  void work();
  Result<void> runPowerShell(const std::string& command);
  void removeRules();

  ToolRunner& tools_;
  std::mutex mutex_;
  std::deque<std::packaged_task<void()>> jobs_;
  bool working_ = false;  // a worker takes jobs from the queue until it is empty
  std::thread worker_;
};

}  // namespace norvane
