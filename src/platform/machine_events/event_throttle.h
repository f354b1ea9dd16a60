#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>

namespace norvane {

// At most one action per this interval for machine events, which come in bursts: a wake
// brings the resume, then links and addresses one after the other.
inline constexpr std::chrono::milliseconds kMachineEventInterval = std::chrono::seconds(2);

// Decides which events act. The first event acts at once; events in the interval after an
// action are folded into it and do not move the interval's end. No action follows at the end
// of an interval that folded events: the action closes the control stream, and the supervisor
// dials again after its 3-second pause, which is after the interval has ended, so that dial
// already sees the network as every folded event left it. A trailing close would meet the
// supervisor still pausing and close nothing.
class EventThrottle {
 public:
  using Clock = std::chrono::steady_clock;

  explicit EventThrottle(std::chrono::milliseconds interval = kMachineEventInterval,
                         std::function<Clock::time_point()> now = Clock::now);

  // Whether the event that happens now acts. Events come from several threads.
  bool admit();

 private:
  const std::chrono::milliseconds interval_;
  const std::function<Clock::time_point()> now_;
  std::mutex mutex_;
  std::optional<Clock::time_point> lastAction_;
};

}  // namespace norvane
