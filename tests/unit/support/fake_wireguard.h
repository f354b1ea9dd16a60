// wg0 as user-space WireGuard serves it, for the agent, API and tray tests: the client's own
// configuration-protocol back end talks to an in-memory device over a connection that a test
// can break, so an application succeeds, is rejected or fails as it would on a machine.
#pragma once

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "fake/fake_wireguard_device.h"
#include "platform/wireguard/wireguard_client.h"
#include "wireguard/uapi.h"
#include "wireguard/uapi_backend.h"

namespace norvane::testing {

class FakeWireGuard final : public WireGuardClientFactory {
 public:
  enum class Connection {
    answers,  // every request is answered by the device
    absent,   // no interface wg0 here
    hangsUp,  // the connection closes once a request has arrived
    stalls,   // requests are read and never answered
  };

  WireGuardClient open() override {
    std::vector<std::unique_ptr<WireGuardBackend>> backends;
    backends.push_back(makeUapiBackend(std::make_unique<Transport>(*this)));
    std::lock_guard lock(mutex_);
    return WireGuardClient(std::move(backends), timeLimit_);
  }

  void behave(Connection connection) {
    std::lock_guard lock(mutex_);
    connection_ = connection;
  }
  // The time limit of each request: the shipped one unless a test wants a stall to end soon.
  void limitRequestsTo(std::chrono::milliseconds limit) {
    std::lock_guard lock(mutex_);
    timeLimit_ = limit;
  }
  FakeWireGuardDevice::Snapshot device() const {
    std::lock_guard lock(mutex_);
    return device_.snapshot();
  }

 private:
  class DeviceConnection final : public UapiConnection {
   public:
    explicit DeviceConnection(FakeWireGuard& owner) : owner_(owner) {}

    Result<void> writeAll(std::string_view data, const Deadline&) override {
      pending_.append(data);
      if (!uapiReplyComplete(pending_)) return {};
      std::lock_guard lock(owner_.mutex_);
      if (owner_.connection_ == Connection::answers) reply_ += owner_.device_.uapi(pending_);
      pending_.clear();
      return {};
    }

    Result<size_t> readSome(std::span<char> buffer, const Deadline& deadline) override {
      if (reply_.empty()) {
        Connection connection;
        {
          std::lock_guard lock(owner_.mutex_);
          connection = owner_.connection_;
        }
        if (connection != Connection::stalls) return 0;
        std::this_thread::sleep_for(deadline.remaining());
        return fail(deadline.exceeded("reading from the WireGuard socket"));
      }
      size_t size = std::min(buffer.size(), reply_.size());
      reply_.copy(buffer.data(), size);
      reply_.erase(0, size);
      return size;
    }

   private:
    FakeWireGuard& owner_;
    std::string pending_;
    std::string reply_;
  };

  class Transport final : public UapiTransport {
   public:
    explicit Transport(FakeWireGuard& owner) : owner_(owner) {}
    Result<std::unique_ptr<UapiConnection>> connect(const std::string& name,
                                                    const Deadline&) override {
      std::lock_guard lock(owner_.mutex_);
      if (name != "wg0" || owner_.connection_ == Connection::absent) {
        return std::unique_ptr<UapiConnection>();
      }
      return std::unique_ptr<UapiConnection>(std::make_unique<DeviceConnection>(owner_));
    }

   private:
    FakeWireGuard& owner_;
  };

  mutable std::mutex mutex_;
  FakeWireGuardDevice device_;
  Connection connection_ = Connection::answers;
  std::chrono::milliseconds timeLimit_ = WireGuardClient::kRequestTimeLimit;
};

}  // namespace norvane::testing
