#include "api/worker_pool.h"

#include <system_error>
#include <utility>

#include "platform/start_thread.h"

namespace norvane {

WorkerPool::WorkerPool(std::size_t maxWorkers, std::size_t maxWaiting,
                       std::chrono::milliseconds idleTime)
    : maxWorkers_(maxWorkers), maxWaiting_(maxWaiting), idleTime_(idleTime) {}

WorkerPool::~WorkerPool() {
  std::deque<std::function<void()>> dropped;
  std::unique_lock lock(mutex_);
  stopping_ = true;
  dropped.swap(jobs_);
  changed_.notify_all();
  changed_.wait(lock, [this] { return workers_ == 0; });
  lock.unlock();
}

bool WorkerPool::submit(std::function<void()> job) {
  std::lock_guard lock(mutex_);
  // Jobs that wait for the idle threads to take them count as waiting too.
  const std::size_t unserved = jobs_.size() + 1 > idle_ ? jobs_.size() + 1 - idle_ : 0;
  if (unserved > 0 && workers_ < maxWorkers_) {
    try {
      startThread([this] { work(); }).detach();
      ++workers_;
    } catch (const std::system_error&) {
      if (workers_ == 0) return false;
    }
  } else if (unserved > maxWaiting_) {
    return false;
  }
  jobs_.push_back(std::move(job));
  changed_.notify_one();
  return true;
}

std::size_t WorkerPool::workers() const {
  std::lock_guard lock(mutex_);
  return workers_;
}

void WorkerPool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    const bool found =
        changed_.wait_for(lock, idleTime_, [this] { return stopping_ || !jobs_.empty(); });
    --idle_;
    if (!found || jobs_.empty()) break;
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job();
    job = nullptr;  // what the job holds goes before the thread counts as idle
    lock.lock();
  }
  --workers_;
  // Under the lock: once it is released the destructor may free the pool.
  changed_.notify_all();
}

}  // namespace norvane
