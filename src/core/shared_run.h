#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace norvane {

// One run of a slow query (a child process) for every caller that asks while it is running,
// and only one run at a time. Every caller gets the result of a run that started after it
// asked: a caller that finds a run already going waits for it to end and takes the next one,
// which serves every caller that came in the meantime.
//
// Each run starts `gather` after it was called for, and serves whoever came meanwhile too:
// callers that poll again as soon as they are answered come back a moment apart, and without
// the pause all but the first would miss the run that the first starts and wait for the one
// after it.
template <typename T>
class SharedRun {
 public:
  explicit SharedRun(std::function<T()> query,
                     std::chrono::milliseconds gather = std::chrono::milliseconds(0))
      : query_(std::move(query)), gather_(gather) {}
  SharedRun(const SharedRun&) = delete;
  SharedRun& operator=(const SharedRun&) = delete;

  // Calls `then` with a fresh result: on the calling thread, which then runs the query, when no
  // run is going; otherwise later, on the thread of the running caller, and returns at once. A
  // thread that runs the query goes on running it while callers wait for the next run.
  void whenFresh(std::function<void(const T&)> then) {
    std::vector<std::function<void(const T&)>> batch;
    {
      std::lock_guard lock(mutex_);
      if (running_) {
        waiting_.push_back(std::move(then));
        return;
      }
      running_ = true;
      batch.push_back(std::move(then));
    }
    while (!batch.empty()) {
      if (gather_.count() > 0) {
        std::this_thread::sleep_for(gather_);
        std::lock_guard lock(mutex_);
        for (auto& caller : waiting_) batch.push_back(std::move(caller));
        waiting_.clear();
      }
      const T result = query_();
      for (auto& caller : batch) caller(result);
      std::lock_guard lock(mutex_);
      // Whoever came during the run needs a run that starts now.
      batch = std::exchange(waiting_, {});
      if (batch.empty()) running_ = false;
    }
  }

  // Blocks until a fresh result is there.
  T fresh() {
    std::mutex doneMutex;
    std::condition_variable doneChanged;
    std::optional<T> value;
    whenFresh([&](const T& result) {
      std::lock_guard lock(doneMutex);
      value = result;
      doneChanged.notify_all();
    });
    std::unique_lock lock(doneMutex);
    doneChanged.wait(lock, [&] { return value.has_value(); });
    return *value;
  }

 private:
  const std::function<T()> query_;
  const std::chrono::milliseconds gather_;
  std::mutex mutex_;
  bool running_ = false;
  std::vector<std::function<void(const T&)>> waiting_;
};

}  // namespace norvane
