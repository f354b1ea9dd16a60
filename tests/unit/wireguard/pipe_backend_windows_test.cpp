#include <windows.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/wireguard/wireguard_backends_windows.h"
#include "wireguard/uapi.h"

namespace norvane {
namespace {

constexpr const wchar_t* kPipeFolder = L"\\\\.\\pipe\\ProtectedPrefix\\Administrators\\WireGuard\\";

std::wstring besideThisProgram(const wchar_t* file) {
  wchar_t path[MAX_PATH];
  DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder(path, length);
  return folder.substr(0, folder.find_last_of(L'\\') + 1) + file;
}

// A uapi_pipe_server of its own, serving an interface name no other test uses, ended by its
// process handle when the test is done.
class PipeServer {
 public:
  explicit PipeServer(const std::wstring& options = L"") {
    static int counter = 0;
    interfaceName_ =
        "nvtest" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++counter);
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    recordFile_ = std::wstring(temp) + utf8ToWide(interfaceName_) + L".record";
    DeleteFileW(recordFile_.c_str());

    std::wstring commandLine = L"\"" + besideThisProgram(L"uapi_pipe_server.exe") + L"\" " +
                               utf8ToWide(interfaceName_) + L" \"" + recordFile_ + L"\" " + options;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process_)) {
      ADD_FAILURE() << "cannot start uapi_pipe_server: " << GetLastError();
      return;
    }
    CloseHandle(process_.hThread);
    std::wstring path = pipePath();
    for (int i = 0; i < 500 && !WaitNamedPipeW(path.c_str(), 0); ++i) {
      if (WaitForSingleObject(process_.hProcess, 10) == WAIT_OBJECT_0) {
        ADD_FAILURE() << "uapi_pipe_server ended early";
        return;
      }
    }
  }
  ~PipeServer() {
    if (process_.hProcess) {
      TerminateProcess(process_.hProcess, 0);
      WaitForSingleObject(process_.hProcess, 5000);
      CloseHandle(process_.hProcess);
    }
    DeleteFileW(recordFile_.c_str());
  }

  const std::string& interfaceName() const { return interfaceName_; }
  std::wstring pipePath() const { return kPipeFolder + utf8ToWide(interfaceName_); }
  // Every request the server has read so far.
  std::string recorded() const {
    std::ifstream in(recordFile_.c_str(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  std::string interfaceName_;
  std::wstring recordFile_;
  PROCESS_INFORMATION process_{};
};

WireGuardInterfaceConfig sampleConfig() {
  WireGuardInterfaceConfig config;
  config.privateKey.fill(0x11);
  WireGuardPeerConfig peer;
  peer.publicKey.fill(0x22);
  peer.endpoint = UdpEndpoint{IpAddress{false, {192, 0, 2, 1}}, 51820};
  peer.persistentKeepaliveInterval = 25;
  peer.allowedIps = {{IpAddress{false, {10, 0, 0, 0}}, 8}};
  config.peers = {peer};
  return config;
}

bool acceptAnyPipe(void* handle) {
  return GetFileType(static_cast<HANDLE>(handle)) == FILE_TYPE_PIPE;
}

std::string failureOf(const Result<WireGuardBackend::Outcome>& result) {
  if (!result) return result.error().message();
  return *result == WireGuardBackend::Outcome::applied ? "<success>" : "<no such interface>";
}

TEST(InterfaceNameOfPipe, LastElementLessExtensionUnderTheWireGuardFolder) {
  struct Case {
    const wchar_t* pipe;
    std::optional<std::wstring> name;
  };
  const Case cases[] = {
      {L"ProtectedPrefix\\Administrators\\WireGuard\\wg0", L"wg0"},
      {L"ProtectedPrefix\\Administrators\\WireGuard\\wg0.conf", L"wg0"},
      {L"ProtectedPrefix\\Administrators\\WireGuard\\office.v2.conf", L"office.v2"},
      {L"ProtectedPrefix\\Administrators\\WireGuard\\tunnels\\wg1", L"wg1"},
      {L"ProtectedPrefix\\Administrators\\Other\\wg0", std::nullopt},
      {L"WireGuard\\wg0", std::nullopt},
      {L"wg0", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(interfaceNameOfPipe(c.pipe), c.name) << std::wstring(c.pipe).size();
  }
}

TEST(FindWireGuardPipe, FindsAServedPipeByItsInterfaceName) {
  WIN32_FIND_DATAW entry;
  HANDLE search = FindFirstFileW(L"\\\\.\\pipe\\*", &entry);
  bool listable = search != INVALID_HANDLE_VALUE || GetLastError() != ERROR_BAD_DEV_TYPE;
  if (search != INVALID_HANDLE_VALUE) FindClose(search);

  PipeServer server;
  std::wstring name = utf8ToWide(server.interfaceName());
  EXPECT_EQ(findWireGuardPipe(name), server.pipePath()) << (listable ? "listed" : "not listable");
  if (listable) {
    EXPECT_EQ(findWireGuardPipe(name + L"x"), std::nullopt);
  } else {
    // Without a listing the one candidate is given and opening it decides; a dotted name has
    // none, since a listing would read it as name.extension.
    EXPECT_EQ(findWireGuardPipe(L"wg0.conf"), std::nullopt);
  }
}

TEST(NamedPipeBackend, FindsThePipeByNameAndSendsTheRequest) {
  PipeServer server;
  Result<WireGuardBackend::Outcome> result =
      makeNamedPipeBackend(acceptAnyPipe)->configure(server.interfaceName(), sampleConfig());
  EXPECT_EQ(failureOf(result), "<success>");
  EXPECT_EQ(server.recorded(), uapiSetRequest(sampleConfig()));

  // Each request is a connection of its own.
  result = makeNamedPipeBackend(acceptAnyPipe)->configure(server.interfaceName(), sampleConfig());
  EXPECT_EQ(failureOf(result), "<success>");
  EXPECT_EQ(server.recorded(), uapiSetRequest(sampleConfig()) + uapiSetRequest(sampleConfig()));
}

TEST(NamedPipeBackend, AnUnlistedNameIsNoSuchInterface) {
  PipeServer server;
  EXPECT_EQ(
      makeNamedPipeBackend(acceptAnyPipe)->configure(server.interfaceName() + "x", sampleConfig()),
      WireGuardBackend::Outcome::noSuchInterface);
}

TEST(NamedPipeBackend, ARejectedConfigurationIsAFailure) {
  PipeServer server(L"--reply errno=13\\n\\n");
  EXPECT_EQ(
      failureOf(
          makeNamedPipeBackend(acceptAnyPipe)->configure(server.interfaceName(), sampleConfig())),
      "the WireGuard interface rejected the configuration: errno=13");
}

TEST(NamedPipeBackend, APipeTheOwnerCheckRefusesGetsNothing) {
  PipeServer server;
  bool asked = false;
  auto refuse = [&](void* handle) {
    asked = GetFileType(static_cast<HANDLE>(handle)) == FILE_TYPE_PIPE;
    return false;
  };
  EXPECT_EQ(
      failureOf(makeNamedPipeBackend(refuse)->configure(server.interfaceName(), sampleConfig())),
      "the WireGuard pipe of " + server.interfaceName() + " is not owned by Local System");
  EXPECT_TRUE(asked);
  EXPECT_EQ(server.recorded(), "");
}

TEST(NamedPipeBackend, TheShippedCheckRefusesAPipeOfTheCurrentUser) {
  PipeServer server;
  EXPECT_EQ(failureOf(makeNamedPipeBackend()->configure(server.interfaceName(), sampleConfig())),
            "the WireGuard pipe of " + server.interfaceName() + " is not owned by Local System");
  EXPECT_EQ(server.recorded(), "");

  // The platform's client reaches the pipe after WireGuard-NT (absent here) and ends the same way.
  WireGuardClient client = openWireGuardClient();
  Result<void> configured = client.configureDevice(server.interfaceName(), sampleConfig());
  ASSERT_FALSE(configured);
  EXPECT_EQ(configured.error().message(),
            "the WireGuard pipe of " + server.interfaceName() + " is not owned by Local System");
  EXPECT_TRUE(client.close());
}

TEST(NamedPipeBackend, TheShippedCheckAcceptsAPipeOwnedByLocalSystem) {
  PipeServer server(L"--owner-system");
  HANDLE pipe = CreateFileW(server.pipePath().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  if (pipe == INVALID_HANDLE_VALUE) GTEST_SKIP() << "this system refused Local System as owner";
  bool owned = pipeOwnedByLocalSystem(pipe);
  CloseHandle(pipe);
  if (!owned) GTEST_SKIP() << "this system did not give the pipe Local System as its owner";

  EXPECT_EQ(failureOf(makeNamedPipeBackend()->configure(server.interfaceName(), sampleConfig())),
            "<success>");
  EXPECT_EQ(server.recorded(), uapiSetRequest(sampleConfig()));
}

TEST(NamedPipeBackend, WaitsForABusyPipeTwoSecondsAtMost) {
  PipeServer server(L"--single-instance");
  HANDLE holder = CreateFileW(server.pipePath().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);

  auto start = std::chrono::steady_clock::now();
  Result<WireGuardBackend::Outcome> result =
      makeNamedPipeBackend(acceptAnyPipe)->configure(server.interfaceName(), sampleConfig());
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(failureOf(result), "the WireGuard pipe stayed busy for two seconds");
  EXPECT_GE(waited, std::chrono::milliseconds(1900));
  EXPECT_LT(waited, std::chrono::milliseconds(4000));

  // Freed within the two seconds, the pipe is taken.
  std::thread release([&] {
    Sleep(500);
    CloseHandle(holder);
  });
  result = makeNamedPipeBackend(acceptAnyPipe)->configure(server.interfaceName(), sampleConfig());
  release.join();
  EXPECT_EQ(failureOf(result), "<success>");
  EXPECT_EQ(server.recorded(), uapiSetRequest(sampleConfig()));
}

TEST(WireGuardNtBackend, NeverLoadsWireGuardDllFromTheCurrentFolderOrPath) {
  // The stand-in driver library sits in the nt folder beside this program's folder.
  std::wstring driverFolder = besideThisProgram(L"nt");
  std::wstring driver = driverFolder + L"\\wireguard.dll";
  ASSERT_NE(GetFileAttributesW(driver.c_str()), INVALID_FILE_ATTRIBUTES);
  wchar_t previous[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, previous);
  ASSERT_TRUE(SetCurrentDirectoryW(driverFolder.c_str()));
  std::wstring path(32767, L'\0');
  path.resize(GetEnvironmentVariableW(L"PATH", path.data(), 32767));
  SetEnvironmentVariableW(L"PATH", (driverFolder + L";" + path).c_str());

  auto loaded = [] { return GetEnvironmentVariableW(L"FAKE_WIREGUARD_NT_LOADED", nullptr, 0) > 0; };
  EXPECT_EQ(makeWireGuardNtBackend()->configure("wg0", sampleConfig()),
            WireGuardBackend::Outcome::noSuchInterface);
  EXPECT_FALSE(loaded());
  // The ordinary search would have taken it.
  HMODULE plain = LoadLibraryW(L"wireguard.dll");
  EXPECT_NE(plain, nullptr);
  if (plain) FreeLibrary(plain);
  EXPECT_TRUE(loaded());
  SetEnvironmentVariableW(L"FAKE_WIREGUARD_NT_LOADED", nullptr);

  SetEnvironmentVariableW(L"PATH", path.c_str());
  SetCurrentDirectoryW(previous);
}

TEST(OpenWireGuardClient, NoInterfaceInEitherBackEndIsNotFound) {
  WireGuardClient client = openWireGuardClient();
  Result<void> configured = client.configureDevice("nvtest-absent", sampleConfig());
  ASSERT_FALSE(configured);
  EXPECT_EQ(configured.error().message(), "WireGuard interface nvtest-absent not found");
}

}  // namespace
}  // namespace norvane
