// The WireGuard-NT back end against an in-memory driver: the contract, and reading a
// configuration whose size is only known once asked.
#include "wireguard/nt_backend.h"

#include <cstring>

#include <gtest/gtest.h>

#include "backend_contract.h"
#include "wireguard/uapi.h"

namespace norvane {
namespace {

// A driver with one adapter, backed by a FakeWireGuardDevice. `grow` runs before each read of
// the configuration, as other programs adding peers would.
struct InMemoryDriver final : NtDriver {
  struct Adapter final : NtAdapter {
    explicit Adapter(InMemoryDriver& driver) : driver(driver) {}
    Result<size_t> getConfiguration(std::span<std::byte> buffer) override {
      ++driver.reads;
      if (driver.grow) driver.grow(driver.device);
      std::vector<std::byte> configuration = driver.device.ntConfiguration();
      if (configuration.size() <= buffer.size()) {
        std::memcpy(buffer.data(), configuration.data(), configuration.size());
      }
      return configuration.size();
    }
    Result<void> setConfiguration(std::span<const std::byte> configuration) override {
      uint32_t code = driver.device.applyNt(configuration);
      if (code == 0) return {};
      return fail("configuring WireGuard adapter: Windows error " + std::to_string(code));
    }
    InMemoryDriver& driver;
  };

  Result<std::unique_ptr<NtAdapter>> openAdapter(const std::string& name) override {
    if (name != "wg0") return std::unique_ptr<NtAdapter>();
    return std::unique_ptr<NtAdapter>(std::make_unique<Adapter>(*this));
  }

  FakeWireGuardDevice device;
  std::function<void(FakeWireGuardDevice&)> grow;
  int reads = 0;
};

// The driver outlives the clients made of it, as the system's driver does.
class InMemoryNtTarget final : public ContractTarget {
 public:
  std::string interfaceName() const override { return "wg0"; }
  WireGuardClient client() override {
    struct Borrowed final : NtDriver {
      explicit Borrowed(NtDriver& driver) : driver(driver) {}
      Result<std::unique_ptr<NtAdapter>> openAdapter(const std::string& name) override {
        return driver.openAdapter(name);
      }
      NtDriver& driver;
    };
    std::vector<std::unique_ptr<WireGuardBackend>> backends;
    backends.push_back(makeWireGuardNtBackend(std::make_unique<Borrowed>(driver_)));
    return WireGuardClient(std::move(backends));
  }
  void change(const std::string& request) override {
    EXPECT_EQ(driver_.device.uapi(request), "errno=0\n\n");
  }
  FakeWireGuardDevice::Snapshot snapshot() override { return driver_.device.snapshot(); }
  std::string keepaliveRefusal() const override {
    return "persistent keepalive interval out of range: 70000";
  }

 private:
  InMemoryDriver driver_;
};

INSTANTIATE_BACKEND_CONTRACT(InMemoryNt,
                             (ContractTargetMaker{"InMemoryNt", [] {
                                                    return std::unique_ptr<ContractTarget>(
                                                        std::make_unique<InMemoryNtTarget>());
                                                  }}));

std::string addPeers(int first, int count) {
  std::string request = "set=1\n";
  for (int i = first; i < first + count; ++i) {
    WireGuardKey key{};
    key[0] = static_cast<uint8_t>(i);
    key[1] = static_cast<uint8_t>(i >> 8);
    request += "public_key=" + uapiKeyText(key) + "\nallowed_ip=10.0." + std::to_string(i / 256) +
               "." + std::to_string(i % 256) + "/32\n";
  }
  return request + "\n";
}

TEST(ReadNtConfiguration, AsksAgainWithTheSizeTheDriverGives) {
  InMemoryDriver driver;
  driver.device.uapi(addPeers(0, 40));  // 80 + 40 * (136 + 24) bytes, more than a first guess
  std::unique_ptr<NtAdapter> adapter = std::move(driver.openAdapter("wg0")).value();
  Result<std::vector<std::byte>> read = readNtConfiguration(*adapter);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, driver.device.ntConfiguration());
  EXPECT_EQ(driver.reads, 2);

  // Peers added between the calls make it ask once more.
  driver.reads = 0;
  int added = 40;
  driver.grow = [&](FakeWireGuardDevice& device) {
    if (driver.reads > 2) return;
    device.uapi(addPeers(added, 40));
    added += 40;
  };
  read = readNtConfiguration(*adapter);
  ASSERT_TRUE(read);
  EXPECT_EQ(driver.reads, 3);
  EXPECT_EQ(*read, driver.device.ntConfiguration());
}

TEST(ReadNtConfiguration, GivesUpOnAConfigurationThatKeepsGrowing) {
  InMemoryDriver driver;
  int added = 0;
  driver.grow = [&](FakeWireGuardDevice& device) {
    device.uapi(addPeers(added, 40));
    added += 40;
  };
  std::unique_ptr<NtAdapter> adapter = std::move(driver.openAdapter("wg0")).value();
  Result<std::vector<std::byte>> read = readNtConfiguration(*adapter);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message(),
            "the WireGuard-NT configuration kept growing while it was read");
}

TEST(WireGuardNtBackend, AConfigurationTheDriverCannotReadIsAFailure) {
  struct Garbled final : NtDriver {
    struct Adapter final : NtAdapter {
      Result<size_t> getConfiguration(std::span<std::byte>) override { return size_t{12}; }
      Result<void> setConfiguration(std::span<const std::byte>) override {
        ADD_FAILURE() << "nothing is set from a configuration that could not be read";
        return {};
      }
    };
    Result<std::unique_ptr<NtAdapter>> openAdapter(const std::string&) override {
      return std::unique_ptr<NtAdapter>(std::make_unique<Adapter>());
    }
  };
  Result<WireGuardBackend::Outcome> result =
      makeWireGuardNtBackend(std::make_unique<Garbled>())
          ->configure("wg0", WireGuardInterfaceConfig{}, Deadline(std::chrono::seconds(1)));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "malformed WireGuard-NT configuration: no interface record");
}

}  // namespace
}  // namespace norvane
