#pragma once

#include <chrono>
#include <string_view>

#include "core/error.h"

namespace norvane {

// The moment by which a WireGuard request must be done, with the limit it was set from: every
// step of the request waits only for what is left, and a step that runs out says so.
class Deadline {
 public:
  using Clock = std::chrono::steady_clock;

  // `limit` from now.
  explicit Deadline(std::chrono::milliseconds limit);

  // This deadline, or one `limit` from now when that comes first.
  Deadline capped(std::chrono::milliseconds limit) const;

  // What is left, rounded up to whole milliseconds; zero once the deadline has passed.
  std::chrono::milliseconds remaining() const;
  bool passed() const { return remaining().count() == 0; }

  // The failure of a step that ran out of time, e.g. "reading from the WireGuard socket: no
  // answer from WireGuard within 10 s".
  Error exceeded(std::string_view step) const;

 private:
  Deadline(Clock::time_point at, std::chrono::milliseconds limit) : at_(at), limit_(limit) {}

  Clock::time_point at_;
  std::chrono::milliseconds limit_;
};

}  // namespace norvane
