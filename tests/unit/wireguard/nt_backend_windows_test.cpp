// Runs beside a stand-in wireguard.dll in the program's own folder, where WireGuard-NT's library
// is looked for first.
#include <windows.h>

#include <gtest/gtest.h>

#include "platform/wireguard/wireguard_backends_windows.h"

namespace norvane {
namespace {

// The stand-in's controls, reached through a reference of the test's own that also keeps the
// library, and so its state, loaded between the back end's loads.
class FakeDriver {
 public:
  FakeDriver()
      : module_(LoadLibraryExW(L"wireguard.dll", nullptr, LOAD_LIBRARY_SEARCH_APPLICATION_DIR)) {
    EXPECT_NE(module_, nullptr) << "the stand-in wireguard.dll is missing";
    reset_ = reinterpret_cast<Reset>(
        reinterpret_cast<void (*)()>(GetProcAddress(module_, "FakeNtReset")));
    openAdapters_ = reinterpret_cast<OpenAdapters>(
        reinterpret_cast<void (*)()>(GetProcAddress(module_, "FakeNtOpenAdapters")));
    lastConfiguration_ = reinterpret_cast<LastConfiguration>(
        reinterpret_cast<void (*)()>(GetProcAddress(module_, "FakeNtLastConfiguration")));
  }
  ~FakeDriver() { FreeLibrary(module_); }

  void reset(const wchar_t* adapter, DWORD openError = ERROR_SUCCESS,
             DWORD setError = ERROR_SUCCESS) {
    reset_(adapter, openError, setError);
  }
  int openAdapters() { return openAdapters_(); }
  std::vector<std::byte> lastConfiguration() {
    std::vector<std::byte> bytes(lastConfiguration_(nullptr, 0));
    lastConfiguration_(bytes.data(), static_cast<DWORD>(bytes.size()));
    return bytes;
  }

 private:
  using Reset = void (*)(const wchar_t*, DWORD, DWORD);
  using OpenAdapters = int (*)();
  using LastConfiguration = DWORD (*)(void*, DWORD);
  HMODULE module_;
  Reset reset_;
  OpenAdapters openAdapters_;
  LastConfiguration lastConfiguration_;
};

WireGuardInterfaceConfig sampleConfig() {
  WireGuardInterfaceConfig config;
  config.privateKey.fill(0x11);
  WireGuardPeerConfig peer;
  peer.publicKey.fill(0x22);
  peer.persistentKeepaliveInterval = 25;
  peer.allowedIps = {{IpAddress{false, {10, 0, 0, 0}}, 8}};
  config.peers = {peer};
  return config;
}

std::string outcome(const Result<WireGuardBackend::Outcome>& result) {
  if (!result) return result.error().message();
  return *result == WireGuardBackend::Outcome::applied ? "<success>" : "<no such interface>";
}

TEST(WireGuardNtBackend, ConfiguresTheAdapterOfThatNameInOneCall) {
  FakeDriver driver;
  driver.reset(L"wg0");
  EXPECT_EQ(outcome(makeWireGuardNtBackend()->configure("wg0", sampleConfig())), "<success>");
  EXPECT_EQ(driver.lastConfiguration(), *wireGuardNtConfiguration(sampleConfig()));
  EXPECT_EQ(driver.openAdapters(), 0) << "the adapter is closed again";
}

TEST(WireGuardNtBackend, OutcomesOfTheDriver) {
  struct Case {
    const char* what;
    const wchar_t* adapter;
    DWORD openError, setError;
    int64_t keepalive;
    const char* outcome;
  };
  const Case cases[] = {
      {"another adapter", L"wg1", ERROR_SUCCESS, ERROR_SUCCESS, 25, "<no such interface>"},
      {"open refused", L"wg0", ERROR_ACCESS_DENIED, ERROR_SUCCESS, 25,
       "opening WireGuard adapter wg0: Windows error 5"},
      {"configuration refused", L"wg0", ERROR_SUCCESS, ERROR_INVALID_PARAMETER, 25,
       "configuring WireGuard adapter wg0: Windows error 87"},
      {"keepalive too large", L"wg0", ERROR_SUCCESS, ERROR_SUCCESS, 65536,
       "persistent keepalive interval out of range: 65536"},
  };
  for (const Case& c : cases) {
    FakeDriver driver;
    driver.reset(c.adapter, c.openError, c.setError);
    WireGuardInterfaceConfig config = sampleConfig();
    config.peers[0].persistentKeepaliveInterval = c.keepalive;
    EXPECT_EQ(outcome(makeWireGuardNtBackend()->configure("wg0", config)), c.outcome) << c.what;
    EXPECT_EQ(driver.openAdapters(), 0) << c.what;
  }
}

TEST(OpenWireGuardClient, TheKernelDriverComesFirst) {
  FakeDriver driver;
  driver.reset(L"wg0");
  WireGuardClient client = openWireGuardClient();
  EXPECT_TRUE(client.configureDevice("wg0", sampleConfig()));
  EXPECT_EQ(driver.lastConfiguration(), *wireGuardNtConfiguration(sampleConfig()));

  Result<void> configured = client.configureDevice("nvtest-absent", sampleConfig());
  ASSERT_FALSE(configured);
  EXPECT_EQ(configured.error().message(), "WireGuard interface nvtest-absent not found");
  EXPECT_TRUE(client.close());
}

}  // namespace
}  // namespace norvane
