#pragma once

#include <chrono>

namespace norvane {

// Where time-bound rules (a sign-in's lifetime, how often events may act) read the time; tests
// hand in one they move by hand.
class Clock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  virtual ~Clock() = default;
  virtual TimePoint now() = 0;
};

class SteadyClock final : public Clock {
 public:
  TimePoint now() override { return std::chrono::steady_clock::now(); }
};

}  // namespace norvane
