#include "wireguard/deadline.h"

#include <string>

namespace norvane {

Deadline::Deadline(std::chrono::milliseconds limit) : Deadline(Clock::now() + limit, limit) {}

Deadline Deadline::capped(std::chrono::milliseconds limit) const {
  Clock::time_point at = Clock::now() + limit;
  return at < at_ ? Deadline(at, limit) : *this;
}

std::chrono::milliseconds Deadline::remaining() const {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(at_ - Clock::now());
  return left.count() > 0 ? left : std::chrono::milliseconds(0);
}

Error Deadline::exceeded(std::string_view step) const {
  std::string limit = limit_.count() % 1000 == 0 ? std::to_string(limit_.count() / 1000) + " s"
                                                 : std::to_string(limit_.count()) + " ms";
  return Error(std::string(step) + ": no answer from WireGuard within " + limit);
}

}  // namespace norvane
