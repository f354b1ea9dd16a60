#include "api/sso_sign_in.h"

namespace norvane {

void PendingSignIn::begin() {
  std::lock_guard lock(mu_);
  begun_ = clock_.now();
  failedCallbacks_ = 0;
}

bool PendingSignIn::pending() {
  if (begun_ && clock_.now() - *begun_ > kLifetime) begun_.reset();
  return begun_.has_value();
}

std::optional<Result<void>> PendingSignIn::complete(const std::function<Result<void>()>& enroll) {
  std::unique_lock lock(mu_);
  turnEnded_.wait(lock, [this] { return !enrolling_; });
  if (!pending()) return std::nullopt;
  enrolling_ = true;
  lock.unlock();
  Result<void> enrolled = enroll();
  lock.lock();
  enrolling_ = false;
  if (enrolled || ++failedCallbacks_ >= kMaxFailedCallbacks) begun_.reset();
  turnEnded_.notify_all();
  return enrolled;
}

}  // namespace norvane
