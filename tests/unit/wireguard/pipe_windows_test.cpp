// User-space WireGuard on Windows: the contract against uapi_pipe_server, and what only the
// named-pipe transport does.
#include <windows.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "backend_contract.h"
#include "platform/windows_text.h"
#include "platform/wireguard/wireguard_client.h"
#include "platform/wireguard/wireguard_transports_windows.h"
#include "wireguard/uapi_backend.h"
#include "wireguard/uapi_paths.h"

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
    stateFile_ = std::wstring(temp) + toUtf16(interfaceName_) + L".state";
    DeleteFileW(stateFile_.c_str());

    std::wstring commandLine = L"\"" + besideThisProgram(L"uapi_pipe_server.exe") + L"\" " +
                               toUtf16(interfaceName_) + L" \"" + stateFile_ + L"\" " + options;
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
    DeleteFileW(stateFile_.c_str());
    DeleteFileW((stateFile_ + L".new").c_str());
  }

  const std::string& interfaceName() const { return interfaceName_; }
  std::wstring pipePath() const { return kPipeFolder + toUtf16(interfaceName_); }

  // The requests served so far, and the device as they left it.
  int requests() const {
    std::istringstream state(readState());
    std::string item;
    int count = -1;
    state >> item >> count;
    return count;
  }
  FakeWireGuardDevice::Snapshot snapshot() const {
    std::string state = readState();
    return FakeWireGuardDevice::Snapshot::parse(state.substr(state.find('\n') + 1));
  }

  // One request through a plain connection of the test's own, as another program sends it.
  std::string request(const std::string& text) const {
    HANDLE pipe = CreateFileW(pipePath().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) return "cannot open the pipe";
    DWORD moved = 0;
    WriteFile(pipe, text.data(), static_cast<DWORD>(text.size()), &moved, nullptr);
    std::string reply;
    char buffer[4096];
    while (reply.find("\n\n") == std::string::npos &&
           ReadFile(pipe, buffer, sizeof buffer, &moved, nullptr) && moved > 0) {
      reply.append(buffer, moved);
    }
    CloseHandle(pipe);
    return reply;
  }

 private:
  std::string readState() const {
    std::ifstream in(stateFile_.c_str(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::string interfaceName_;
  std::wstring stateFile_;
  PROCESS_INFORMATION process_{};
};

bool acceptAnyPipe(void* handle) {
  return GetFileType(static_cast<HANDLE>(handle)) == FILE_TYPE_PIPE;
}

WireGuardClient pipeClient(PipeOwnerCheck ownerCheck = acceptAnyPipe,
                           std::chrono::milliseconds limit = WireGuardClient::kRequestTimeLimit) {
  std::vector<std::unique_ptr<WireGuardBackend>> backends;
  backends.push_back(
      makeUapiBackend(makeNamedPipeTransport(std::move(ownerCheck)), kPipeOpenLimit));
  return WireGuardClient(std::move(backends), limit);
}

class PipeTarget final : public ContractTarget {
 public:
  std::string interfaceName() const override { return server_.interfaceName(); }
  WireGuardClient client() override { return pipeClient(); }
  void change(const std::string& request) override {
    EXPECT_EQ(server_.request(request), "errno=0\n\n");
  }
  FakeWireGuardDevice::Snapshot snapshot() override { return server_.snapshot(); }
  std::string keepaliveRefusal() const override {
    return "the WireGuard interface rejected the configuration: errno=22";
  }

 private:
  PipeServer server_;
};

INSTANTIATE_BACKEND_CONTRACT(NamedPipe,
                             (ContractTargetMaker{"NamedPipe", [] {
                                                    return std::unique_ptr<ContractTarget>(
                                                        std::make_unique<PipeTarget>());
                                                  }}));

TEST(FindWireGuardPipe, FindsAServedPipeByItsInterfaceName) {
  WIN32_FIND_DATAW entry;
  HANDLE search = FindFirstFileW(L"\\\\.\\pipe\\*", &entry);
  bool listable = search != INVALID_HANDLE_VALUE || GetLastError() != ERROR_BAD_DEV_TYPE;
  if (search != INVALID_HANDLE_VALUE) FindClose(search);

  PipeServer server;
  EXPECT_EQ(findWireGuardPipe(server.interfaceName()), server.pipePath())
      << (listable ? "listed" : "not listable");
  if (listable) {
    EXPECT_EQ(findWireGuardPipe(server.interfaceName() + "x"), std::nullopt);
  } else {
    // Without a listing the one candidate is given and opening it decides; a dotted name has
    // none, since a listing would read it as name.extension.
    EXPECT_EQ(findWireGuardPipe("wg0.conf"), std::nullopt);
  }
}

TEST(NamedPipeTransport, APipeTheOwnerCheckRefusesGetsNoRequest) {
  PipeServer server;
  bool asked = false;
  auto refuse = [&](void* handle) {
    asked = GetFileType(static_cast<HANDLE>(handle)) == FILE_TYPE_PIPE;
    return false;
  };
  EXPECT_EQ(outcome(pipeClient(refuse).configureDevice(server.interfaceName(), sampleConfig())),
            "the WireGuard pipe of " + server.interfaceName() + " is not owned by Local System");
  EXPECT_TRUE(asked);
  EXPECT_EQ(server.requests(), 0);
}

TEST(NamedPipeTransport, TheShippedCheckRefusesAPipeOfTheCurrentUser) {
  PipeServer server;
  EXPECT_EQ(outcome(pipeClient(pipeOwnedByLocalSystem)
                        .configureDevice(server.interfaceName(), sampleConfig())),
            "the WireGuard pipe of " + server.interfaceName() + " is not owned by Local System");
  EXPECT_EQ(server.requests(), 0);

  // The platform's client reaches the pipe after WireGuard-NT (absent here) and ends the same way.
  WireGuardClient client = openWireGuardClient();
  EXPECT_EQ(outcome(client.configureDevice(server.interfaceName(), sampleConfig())),
            "the WireGuard pipe of " + server.interfaceName() + " is not owned by Local System");
  EXPECT_TRUE(client.close());
}

TEST(NamedPipeTransport, TheShippedCheckAcceptsAPipeOwnedByLocalSystem) {
  PipeServer server(L"--owner-system");
  HANDLE pipe = CreateFileW(server.pipePath().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  if (pipe == INVALID_HANDLE_VALUE) GTEST_SKIP() << "this system refused Local System as owner";
  bool owned = pipeOwnedByLocalSystem(pipe);
  CloseHandle(pipe);
  if (!owned) GTEST_SKIP() << "this system did not give the pipe Local System as its owner";

  EXPECT_EQ(outcome(pipeClient(pipeOwnedByLocalSystem)
                        .configureDevice(server.interfaceName(), sampleConfig())),
            "<success>");
  EXPECT_EQ(server.snapshot().peers.size(), 1u);
}

TEST(NamedPipeTransport, WaitsForABusyPipeTwoSecondsAtMost) {
  PipeServer server(L"--single-instance");
  HANDLE holder = CreateFileW(server.pipePath().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);

  auto start = std::chrono::steady_clock::now();
  Result<void> status = pipeClient().configureDevice(server.interfaceName(), sampleConfig());
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(outcome(status), "opening the WireGuard pipe: no answer from WireGuard within 2 s");
  EXPECT_GE(waited, std::chrono::milliseconds(1900));
  EXPECT_LT(waited, std::chrono::milliseconds(4000));

  // Freed within the two seconds, the pipe is taken.
  std::thread release([&] {
    Sleep(500);
    CloseHandle(holder);
  });
  status = pipeClient().configureDevice(server.interfaceName(), sampleConfig());
  release.join();
  EXPECT_EQ(outcome(status), "<success>");
  EXPECT_EQ(server.snapshot().peers.size(), 1u);
}

TEST(NamedPipeTransport, AServerThatStopsAnsweringFailsAtTheTimeLimit) {
  PipeServer server(L"--stall");
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(outcome(pipeClient(acceptAnyPipe, std::chrono::milliseconds(500))
                        .configureDevice(server.interfaceName(), sampleConfig())),
            "reading from the WireGuard pipe: no answer from WireGuard within 500 ms");
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(450));
  EXPECT_LT(waited, std::chrono::seconds(4));
  EXPECT_EQ(server.requests(), 1) << "the get was read, and nothing followed it";
}

TEST(WireGuardNtDll, WithoutWireGuardDllThereIsNoSuchInterface) {
  // Neither the test's folder nor System32 holds wireguard.dll here.
  Result<std::unique_ptr<NtAdapter>> adapter = makeWireGuardNtDll()->openAdapter("wg0");
  ASSERT_TRUE(adapter);
  EXPECT_EQ(*adapter, nullptr);
}

TEST(WireGuardNtDll, NeverLoadsWireGuardDllFromTheCurrentFolderOrPath) {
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
  Result<std::unique_ptr<NtAdapter>> adapter = makeWireGuardNtDll()->openAdapter("wg0");
  EXPECT_TRUE(adapter && *adapter == nullptr);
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
  EXPECT_EQ(outcome(client.configureDevice("nvtest-absent", sampleConfig())),
            "WireGuard interface nvtest-absent not found");
}

}  // namespace
}  // namespace norvane
