#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>

namespace norvane {

// Remembers a single-sign-on sign-in begun through the dashboard, so that the callback is
// accepted only as the answer to it: once, and within a quarter of an hour.
class PendingSignIn {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::minutes kLifetime{15};

  explicit PendingSignIn(std::function<Clock::time_point()> now = Clock::now)
      : now_(std::move(now)) {}

  // A sign-in has begun; a later one replaces it.
  void begin();
  // True when a sign-in is pending and young enough; it is used up either way.
  bool take();

 private:
  std::function<Clock::time_point()> now_;
  std::mutex mu_;
  std::optional<Clock::time_point> begun_;
};

}  // namespace norvane
