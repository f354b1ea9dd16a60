#include "platform/termination/orderly_end.h"

#include <utility>

#include "platform/start_thread.h"

namespace norvane {

OrderlyEnd::OrderlyEnd(std::function<void()> orderlyEnd, std::chrono::milliseconds limit,
                       EndProcess endProcess)
    : orderlyEnd_(std::move(orderlyEnd)), limit_(limit), endProcess_(std::move(endProcess)) {}

OrderlyEnd::~OrderlyEnd() {
  if (orderlyEndThread_.joinable()) orderlyEndThread_.join();
  if (deadlineThread_.joinable()) deadlineThread_.join();
}

void OrderlyEnd::request(int forcedStatus) {
  {
    std::lock_guard lock(mutex_);
    if (!requested_) {
      requested_ = true;
      orderlyEndThread_ = startThread([this] {
        orderlyEnd_();
        {
          std::lock_guard lock(mutex_);
          orderlyEndReturned_ = true;
        }
        changed_.notify_all();
      });
      deadlineThread_ = startThread([this, forcedStatus] {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, limit_, [this] { return orderlyEndReturned_ || endClaimed_; });
        const int status = orderlyEndReturned_ ? 0 : forcedStatus;
        lock.unlock();
        end(status);
      });
      return;
    }
  }
  end(forcedStatus);
}

void OrderlyEnd::waitUntilEnded() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return ended_; });
}

void OrderlyEnd::end(int status) {
  {
    std::lock_guard lock(mutex_);
    if (endClaimed_) return;
    endClaimed_ = true;
  }
  changed_.notify_all();
  endProcess_(status);
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
  }
  changed_.notify_all();
}

}  // namespace norvane
