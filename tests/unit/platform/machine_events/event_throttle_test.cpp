// The throttle for machine events on an injected clock: the first event of a burst acts at
// once, the rest of the interval is folded into it, and nothing acts when the interval ends.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/machine_events/event_throttle.h"

namespace norvane {
namespace {

using namespace std::chrono_literals;
using Clock = EventThrottle::Clock;

// A clock that moves only when the test says; atomic because events come from many threads.
class ManualClock {
 public:
  std::function<Clock::time_point()> now() {
    return [this] { return Clock::time_point(Clock::duration(ticks_.load())); };
  }
  void set(Clock::duration sinceStart) { ticks_ = (start_ + sinceStart).count(); }

 private:
  const Clock::duration start_ = 1000h;  // far from the clock's zero, as a real clock is
  std::atomic<Clock::rep> ticks_{start_.count()};
};

TEST(EventThrottle, ActsOnTheFirstEventAndOnTheFirstOneAfterEachInterval) {
  struct Burst {
    const char* name;
    std::vector<std::chrono::milliseconds> at;
    std::vector<bool> acts;
  };
  const Burst bursts[] = {
      {"a single event acts at once", {0ms}, {true}},
      {"events inside the interval are folded",
       {0ms, 1ms, 1000ms, 1999ms},
       {true, false, false, false}},
      {"the interval ends exactly after two seconds", {0ms, 2000ms}, {true, true}},
      {"folded events do not move the interval's end",
       {0ms, 500ms, 1000ms, 1500ms, 2000ms, 2500ms, 3500ms, 4000ms},
       {true, false, false, false, true, false, false, true}},
      {"the next interval starts at the event that acted",
       {0ms, 2500ms, 4000ms, 4500ms},
       {true, true, false, true}},
      {"quiet time does not pile up actions", {0ms, 60000ms, 60001ms}, {true, true, false}},
  };
  for (const Burst& burst : bursts) {
    SCOPED_TRACE(burst.name);
    ManualClock clock;
    EventThrottle throttle(kMachineEventInterval, clock.now());
    std::vector<bool> acted;
    for (std::chrono::milliseconds at : burst.at) {
      clock.set(at);
      acted.push_back(throttle.admit());
    }
    EXPECT_EQ(acted, burst.acts);
  }
}

TEST(EventThrottle, EventsFromManyThreadsAtOnceActOnce) {
  ManualClock clock;
  EventThrottle throttle(kMachineEventInterval, clock.now());
  std::atomic<int> actions{0};
  auto burst = [&] {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < 500; ++i) actions += throttle.admit() ? 1 : 0;
      });
    }
    for (std::thread& thread : threads) thread.join();
  };
  burst();
  EXPECT_EQ(actions, 1);
  clock.set(kMachineEventInterval);
  burst();
  EXPECT_EQ(actions, 2);
}

}  // namespace
}  // namespace norvane
