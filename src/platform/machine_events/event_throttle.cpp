#include "platform/machine_events/event_throttle.h"

#include <utility>

namespace norvane {

EventThrottle::EventThrottle(std::chrono::milliseconds interval,
                             std::function<Clock::time_point()> now)
    : interval_(interval), now_(std::move(now)) {}

bool EventThrottle::admit() {
  std::lock_guard lock(mutex_);
  const Clock::time_point now = now_();
  if (lastAction_ && now - *lastAction_ < interval_) return false;
  lastAction_ = now;
  return true;
}

}  // namespace norvane
