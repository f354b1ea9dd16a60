#include "api/sso_sign_in.h"

namespace norvane {

void PendingSignIn::begin() {
  std::lock_guard lock(mu_);
  begun_ = now_();
}

bool PendingSignIn::take() {
  std::lock_guard lock(mu_);
  std::optional<Clock::time_point> begun = begun_;
  begun_.reset();
  return begun && now_() - *begun <= kLifetime;
}

}  // namespace norvane
