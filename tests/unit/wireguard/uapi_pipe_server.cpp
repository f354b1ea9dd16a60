// A stand-in for user-space WireGuard on Windows: serves a FakeWireGuardDevice at
// \\.\pipe\ProtectedPrefix\Administrators\WireGuard\<interface>, any number of requests on each
// connection, and after each request writes the number of requests served and the device's
// description to the state file. Runs until it is ended.
//
//   uapi_pipe_server <interface> <state file> [--owner-system] [--single-instance] [--stall]
//
// --owner-system asks for Local System as the pipe's owner (Windows grants that only to a
// process that may set any owner); --single-instance keeps one pipe instance, so that a
// connected client makes the pipe busy for the next; --stall reads requests and never answers.
#include <windows.h>

#include <sddl.h>

#include <cstdio>
#include <string>

#include "fake/fake_wireguard_device.h"

namespace {

struct Options {
  std::wstring interfaceName, stateFile;
  bool ownerSystem = false, singleInstance = false, stall = false;
};

HANDLE createInstance(const Options& options) {
  std::wstring path =
      L"\\\\.\\pipe\\ProtectedPrefix\\Administrators\\WireGuard\\" + options.interfaceName;
  SECURITY_ATTRIBUTES attributes{};
  attributes.nLength = sizeof attributes;
  if (options.ownerSystem &&
      !ConvertStringSecurityDescriptorToSecurityDescriptorW(
          L"O:SYD:(A;;GA;;;WD)", SDDL_REVISION_1, &attributes.lpSecurityDescriptor, nullptr)) {
    std::fprintf(stderr, "cannot build the security descriptor: %lu\n", GetLastError());
    ExitProcess(1);
  }
  HANDLE pipe = CreateNamedPipeW(path.c_str(), PIPE_ACCESS_DUPLEX,
                                 PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT,
                                 options.singleInstance ? 1 : PIPE_UNLIMITED_INSTANCES, 65536,
                                 65536, 0, options.ownerSystem ? &attributes : nullptr);
  if (attributes.lpSecurityDescriptor) LocalFree(attributes.lpSecurityDescriptor);
  if (pipe == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "cannot create the pipe: %lu\n", GetLastError());
    ExitProcess(1);
  }
  return pipe;
}

void connect(HANDLE pipe) {
  if (!ConnectNamedPipe(pipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) {
    std::fprintf(stderr, "cannot accept a client: %lu\n", GetLastError());
    ExitProcess(1);
  }
}

class Server {
 public:
  explicit Server(Options options) : options_(std::move(options)) { writeState(); }

  // Serves one client until it leaves.
  void serve(HANDLE pipe) {
    std::string pending;
    char buffer[65536];
    for (;;) {
      size_t end = pending.find("\n\n");
      if (end == std::string::npos) {
        DWORD received = 0;
        if (!ReadFile(pipe, buffer, sizeof buffer, &received, nullptr) || received == 0) return;
        pending.append(buffer, received);
        continue;
      }
      std::string request = pending.substr(0, end + 2);
      pending.erase(0, end + 2);
      ++requests_;
      std::string reply = device_.uapi(request);
      // The state is written before the reply goes out, so a client that has its answer can
      // read it.
      writeState();
      if (options_.stall) continue;
      DWORD written = 0;
      if (!WriteFile(pipe, reply.data(), static_cast<DWORD>(reply.size()), &written, nullptr)) {
        return;
      }
    }
  }

 private:
  void writeState() {
    std::string text =
        "requests " + std::to_string(requests_) + "\n" + device_.snapshot().describe();
    std::wstring temporary = options_.stateFile + L".new";
    FILE* file = _wfopen(temporary.c_str(), L"wb");
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
    MoveFileExW(temporary.c_str(), options_.stateFile.c_str(), MOVEFILE_REPLACE_EXISTING);
  }

  Options options_;
  norvane::FakeWireGuardDevice device_;
  int requests_ = 0;
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: uapi_pipe_server <interface> <state file> [options]\n");
    return 2;
  }
  Options options{argv[1], argv[2]};
  for (int i = 3; i < argc; ++i) {
    std::wstring arg = argv[i];
    if (arg == L"--owner-system") {
      options.ownerSystem = true;
    } else if (arg == L"--single-instance") {
      options.singleInstance = true;
    } else if (arg == L"--stall") {
      options.stall = true;
    } else {
      std::fprintf(stderr, "unknown argument\n");
      return 2;
    }
  }

  Server server(options);
  HANDLE next = createInstance(options);
  for (;;) {
    HANDLE current = next;
    connect(current);
    // A new instance keeps the name listed while this client is served.
    if (!options.singleInstance) next = createInstance(options);
    server.serve(current);
    DisconnectNamedPipe(current);
    if (!options.singleInstance) CloseHandle(current);
  }
}
