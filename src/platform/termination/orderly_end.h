#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace norvane {

// How long the process may take to end in order once it was asked to end.
inline constexpr std::chrono::milliseconds kOrderlyEndLimit = std::chrono::seconds(5);

// Flushes the standard streams and ends the process with the status, running no destructors
// or exit handlers: tasks still running (the supervisor, the server) end with the process
// instead of having the objects they use destroyed under them.
[[noreturn]] void endProcessNow(int status);

// What the process does when it is asked to end from outside. The first request runs the
// orderly end on a thread of its own, and the process ends with status 0 once that returns. A
// second request, or an orderly end still running when the limit has passed, ends the process
// at once with the status that the first or second request names (a signal's 128 + number).
class OrderlyEnd {
 public:
  using EndProcess = std::function<void(int status)>;

  OrderlyEnd(std::function<void()> orderlyEnd, std::chrono::milliseconds limit,
             EndProcess endProcess);
  // Waits for the orderly end's threads; meant for tests, whose endProcess returns.
  ~OrderlyEnd();
  OrderlyEnd(const OrderlyEnd&) = delete;
  OrderlyEnd& operator=(const OrderlyEnd&) = delete;

  // From any thread; returns at once.
  void request(int forcedStatus);

  // After a request: blocks until the process has been ended, which is within the limit.
  void waitUntilEnded();

 private:
  void end(int status);

  const std::function<void()> orderlyEnd_;
  const std::chrono::milliseconds limit_;
  const EndProcess endProcess_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool requested_ = false;
  bool orderlyEndReturned_ = false;
  bool endClaimed_ = false;  // endProcess is called once, by whichever end comes first
  bool ended_ = false;
  std::thread orderlyEndThread_;
  std::thread deadlineThread_;
};

}  // namespace norvane
