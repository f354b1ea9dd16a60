#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "fake/fake_wireguard_device.h"
#include "wireguard/wireguard_client.h"

namespace norvane {

// One back end under test, reaching a FakeWireGuardDevice that serves interfaceName(). The
// contract's tests run against every back end through this.
class ContractTarget {
 public:
  virtual ~ContractTarget() = default;
  virtual std::string interfaceName() const = 0;
  // A client that holds this back end alone.
  virtual WireGuardClient client() = 0;
  // Changes the interface as another program would, with a set request of the text protocol.
  virtual void change(const std::string& uapiSetRequest) = 0;
  virtual FakeWireGuardDevice::Snapshot snapshot() = 0;
  // The failure of a configuration whose keepalive the interface cannot hold.
  virtual std::string keepaliveRefusal() const = 0;
};

// What the back-end tests send and how they read the outcome.
inline WireGuardKey key(uint8_t fill) {
  WireGuardKey k;
  k.fill(fill);
  return k;
}

// A configuration with `peers` peers, each with a key of its own and a /24 of 10.0.0.0/8.
inline WireGuardInterfaceConfig sampleConfig(int peers = 1) {
  WireGuardInterfaceConfig config;
  config.privateKey = key(0x11);
  for (int i = 0; i < peers; ++i) {
    WireGuardPeerConfig& peer = config.peers.emplace_back();
    peer.publicKey = key(static_cast<uint8_t>(0x20 + i));
    peer.persistentKeepaliveInterval = 25;
    peer.allowedIps = {{IpAddress{false, {10, 0, static_cast<uint8_t>(i), 0}}, 24}};
  }
  return config;
}

inline std::string outcome(const Result<void>& result) {
  return result ? "<success>" : result.error().message();
}

struct ContractTargetMaker {
  std::string name;
  std::function<std::unique_ptr<ContractTarget>()> make;
};

inline void PrintTo(const ContractTargetMaker& maker, std::ostream* out) { *out << maker.name; }

class BackendContract : public ::testing::TestWithParam<ContractTargetMaker> {
 protected:
  void SetUp() override { target_ = GetParam().make(); }
  ContractTarget& target() { return *target_; }

 private:
  std::unique_ptr<ContractTarget> target_;
};

// Instantiates the contract for one back end: INSTANTIATE_BACKEND_CONTRACT(UnixSocket, maker).
#define INSTANTIATE_BACKEND_CONTRACT(suite, maker)                           \
  INSTANTIATE_TEST_SUITE_P(suite, BackendContract, ::testing::Values(maker), \
                           [](const auto& info) { return info.param.name; })

}  // namespace norvane
