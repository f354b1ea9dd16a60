// WireGuard-NT on Windows: the contract and the driver's failures against a stand-in
// wireguard.dll in the program's own folder, where WireGuard-NT's library is looked for first.
#include <windows.h>

#include <gtest/gtest.h>

#include "backend_contract.h"
#include "platform/system_error/system_error.h"
#include "platform/wireguard/wireguard_client.h"
#include "platform/wireguard/wireguard_transports_windows.h"
#include "wireguard/nt_backend.h"
#include "wireguard/wireguard_nt_format.h"

namespace norvane {
namespace {

// The stand-in's controls, reached through a reference of the test's own that also keeps the
// library, and so its state, loaded between the back end's loads.
class FakeDriver {
 public:
  explicit FakeDriver(const wchar_t* adapter, DWORD openError = ERROR_SUCCESS,
                      DWORD getError = ERROR_SUCCESS, DWORD setError = ERROR_SUCCESS)
      : module_(LoadLibraryExW(L"wireguard.dll", nullptr, LOAD_LIBRARY_SEARCH_APPLICATION_DIR)) {
    EXPECT_NE(module_, nullptr) << "the stand-in wireguard.dll is missing";
    find<void (*)(const wchar_t*, DWORD, DWORD, DWORD)>("FakeNtReset")(adapter, openError, getError,
                                                                       setError);
  }
  ~FakeDriver() { FreeLibrary(module_); }
  FakeDriver(const FakeDriver&) = delete;
  FakeDriver& operator=(const FakeDriver&) = delete;

  int openAdapters() { return find<int (*)()>("FakeNtOpenAdapters")(); }
  DWORD getCalls() { return find<DWORD (*)()>("FakeNtGetCalls")(); }
  std::vector<std::byte> lastConfiguration() {
    auto get = find<DWORD (*)(void*, DWORD)>("FakeNtLastConfiguration");
    std::vector<std::byte> bytes(get(nullptr, 0));
    get(bytes.data(), static_cast<DWORD>(bytes.size()));
    return bytes;
  }
  std::string uapi(const std::string& request) {
    auto call = find<DWORD (*)(const char*, char*, DWORD)>("FakeNtUapi");
    std::string reply(4096, '\0');
    reply.resize(call(request.c_str(), reply.data(), static_cast<DWORD>(reply.size())));
    return reply;
  }
  FakeWireGuardDevice::Snapshot snapshot() {
    auto describe = find<DWORD (*)(char*, DWORD)>("FakeNtDescribe");
    std::string text(describe(nullptr, 0), '\0');
    describe(text.data(), static_cast<DWORD>(text.size()));
    return FakeWireGuardDevice::Snapshot::parse(text);
  }

 private:
  template <typename Fn>
  Fn find(const char* name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(module_, name)));
  }
  HMODULE module_;
};

WireGuardClient ntClient() {
  std::vector<std::unique_ptr<WireGuardBackend>> backends;
  backends.push_back(makeWireGuardNtBackend(makeWireGuardNtDll()));
  return WireGuardClient(std::move(backends));
}

class NtTarget final : public ContractTarget {
 public:
  std::string interfaceName() const override { return "wg0"; }
  WireGuardClient client() override { return ntClient(); }
  void change(const std::string& request) override {
    EXPECT_EQ(driver_.uapi(request), "errno=0\n\n");
  }
  FakeWireGuardDevice::Snapshot snapshot() override {
    EXPECT_EQ(driver_.openAdapters(), 0) << "every adapter opened is closed again";
    return driver_.snapshot();
  }
  std::string keepaliveRefusal() const override {
    return "persistent keepalive interval out of range: 70000";
  }

 private:
  FakeDriver driver_{L"wg0"};
};

INSTANTIATE_BACKEND_CONTRACT(WireGuardNt,
                             (ContractTargetMaker{"WireGuardNt", [] {
                                                    return std::unique_ptr<ContractTarget>(
                                                        std::make_unique<NtTarget>());
                                                  }}));

TEST(WireGuardNtDll, ReadsALargeConfigurationAndSetsOnlyTheDifference) {
  FakeDriver driver(L"wg0");
  // 40 peers do not fit the first buffer: the driver asks for more, and gets it.
  ASSERT_EQ(outcome(ntClient().configureDevice("wg0", sampleConfig(40))), "<success>");
  EXPECT_EQ(driver.getCalls(), 1u) << "an empty adapter fits the first buffer";
  ASSERT_EQ(driver.snapshot().peers.size(), 40u);

  WireGuardInterfaceConfig changed = sampleConfig(39);
  changed.peers[0].persistentKeepaliveInterval = 5;
  ASSERT_EQ(outcome(ntClient().configureDevice("wg0", changed)), "<success>");
  EXPECT_EQ(driver.getCalls(), 3u);

  Result<nt::Interface> set = nt::decode(driver.lastConfiguration());
  ASSERT_TRUE(set);
  EXPECT_EQ(set->flags, nt::kInterfaceHasPrivateKey);
  EXPECT_EQ(set->privateKey, key(0x11));
  ASSERT_EQ(set->peers.size(), 2u);
  EXPECT_EQ(set->peers[0].publicKey, key(0x20 + 39));
  EXPECT_EQ(set->peers[0].flags, nt::kPeerHasPublicKey | nt::kPeerRemove);
  EXPECT_EQ(set->peers[1].publicKey, key(0x20));
  EXPECT_EQ(set->peers[1].flags,
            nt::kPeerHasPublicKey | nt::kPeerHasPersistentKeepalive | nt::kPeerReplaceAllowedIps);
  EXPECT_EQ(set->peers[1].persistentKeepalive, 5);
  EXPECT_EQ(driver.openAdapters(), 0);
}

TEST(WireGuardNtDll, OutcomesOfTheDriver) {
  struct Case {
    const char* what;
    const wchar_t* adapter;
    DWORD openError, getError, setError;
    std::string outcome;
  };
  const Case cases[] = {
      {"another adapter", L"wg1", ERROR_SUCCESS, ERROR_SUCCESS, ERROR_SUCCESS,
       "WireGuard interface wg0 not found"},
      {"open refused", L"wg0", ERROR_ACCESS_DENIED, ERROR_SUCCESS, ERROR_SUCCESS,
       "opening WireGuard adapter wg0: " + windowsErrorText(ERROR_ACCESS_DENIED)},
      {"reading refused", L"wg0", ERROR_SUCCESS, ERROR_ACCESS_DENIED, ERROR_SUCCESS,
       "reading the configuration of WireGuard adapter wg0: " +
           windowsErrorText(ERROR_ACCESS_DENIED)},
      {"configuration refused", L"wg0", ERROR_SUCCESS, ERROR_SUCCESS, ERROR_INVALID_PARAMETER,
       "configuring WireGuard adapter wg0: " + windowsErrorText(ERROR_INVALID_PARAMETER)},
  };
  for (const Case& c : cases) {
    FakeDriver driver(c.adapter, c.openError, c.getError, c.setError);
    EXPECT_EQ(outcome(ntClient().configureDevice("wg0", sampleConfig())), c.outcome) << c.what;
    EXPECT_EQ(driver.openAdapters(), 0) << c.what;
  }
}

TEST(OpenWireGuardClient, TheKernelDriverComesFirst) {
  FakeDriver driver(L"wg0");
  WireGuardClient client = openWireGuardClient();
  EXPECT_EQ(outcome(client.configureDevice("wg0", sampleConfig())), "<success>");
  EXPECT_EQ(driver.snapshot().peers.size(), 1u);
  EXPECT_EQ(outcome(client.configureDevice("nvtest-absent", sampleConfig())),
            "WireGuard interface nvtest-absent not found");
  EXPECT_TRUE(client.close());
}

}  // namespace
}  // namespace norvane
