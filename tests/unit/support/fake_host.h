// The computer's facts as a test gives them.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "platform/host/host.h"

namespace norvane::testing {

class FakeHost final : public HostFacts {
 public:
  std::optional<std::string> hostName() override {
    std::lock_guard lock(mutex_);
    return hostName_;
  }
  Result<std::string> executablePath() override {
    std::lock_guard lock(mutex_);
    return executablePath_;
  }
  void setHostName(std::optional<std::string> name) {
    std::lock_guard lock(mutex_);
    hostName_ = std::move(name);
  }
  void setExecutablePath(Result<std::string> path) {
    std::lock_guard lock(mutex_);
    executablePath_ = std::move(path);
  }

 private:
  std::mutex mutex_;
  std::optional<std::string> hostName_ = "test-host";
  Result<std::string> executablePath_ =
      std::string("C:\\Program Files\\Norvane VPN\\norvane-vpn.exe");
};

}  // namespace norvane::testing
