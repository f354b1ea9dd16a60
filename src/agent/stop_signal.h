#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace norvane {

// A one-shot stop signal: raised once, never lowered. It can be tested without waiting, and a
// wait with a time-out ends early when it is raised.
class StopSignal {
 public:
  void raise() {
    {
      std::lock_guard lock(mutex_);
      raised_ = true;
    }
    changed_.notify_all();
  }

  bool raised() const {
    std::lock_guard lock(mutex_);
    return raised_;
  }

  // True when the signal was raised before the time ran out.
  bool waitFor(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [this] { return raised_; });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool raised_ = false;
};

}  // namespace norvane
