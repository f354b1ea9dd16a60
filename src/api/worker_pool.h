#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace norvane {

// Up to a fixed number of threads that run jobs in the order they came. A thread starts when a
// job finds every running one busy, and ends once it has found no work for the idle time, so a
// pool at rest holds no thread.
class WorkerPool {
 public:
  WorkerPool(std::size_t maxWorkers, std::size_t maxWaiting, std::chrono::milliseconds idleTime);
  // Drops the jobs that wait and waits for the running ones.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // False, and the job is not taken, when maxWaiting jobs already wait for a thread, or when no
  // thread runs and none can be started.
  bool submit(std::function<void()> job);

  // Threads that run now.
  std::size_t workers() const;

 private:
  void work();

  const std::size_t maxWorkers_;
  const std::size_t maxWaiting_;
  const std::chrono::milliseconds idleTime_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> jobs_;
  std::size_t workers_ = 0;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace norvane
