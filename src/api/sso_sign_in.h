#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

#include "core/clock.h"
#include "core/error.h"

namespace norvane {

// The single-sign-on sign-in begun through the dashboard, so that a callback is taken only as
// the answer to it. It ends when a callback's enrollment succeeds, after kMaxFailedCallbacks
// callbacks whose enrollment failed, or kLifetime after it began; a failed callback leaves it
// pending, so a junk code sent by another page cannot spoil the user's own callback.
//
// Callbacks are taken one at a time. One that comes while another's enrollment runs waits for
// that enrollment to end and is then judged as if it had come after it: refused when the first
// enrolled, taken when the first failed and the sign-in is still pending.
class PendingSignIn {
 public:
  static constexpr std::chrono::minutes kLifetime{15};
  static constexpr int kMaxFailedCallbacks = 5;

  explicit PendingSignIn(Clock& clock) : clock_(clock) {}

  // A sign-in has begun; it replaces a pending one, with its count of failed callbacks.
  void begin();
  // Runs `enroll` as the answer to the pending sign-in and gives its result; nothing, without
  // running it, when no sign-in is pending.
  std::optional<Result<void>> complete(const std::function<Result<void>()>& enroll);

 private:
  bool pending();  // the caller holds mu_

  Clock& clock_;
  std::mutex mu_;
  std::condition_variable turnEnded_;
  std::optional<Clock::TimePoint> begun_;
  int failedCallbacks_ = 0;
  bool enrolling_ = false;
};

}  // namespace norvane
