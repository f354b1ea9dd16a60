// A stand-in for user-space WireGuard on Windows: serves
// \\.\pipe\ProtectedPrefix\Administrators\WireGuard\<interface>, appends every request it reads
// to a file and answers each with a fixed reply. Runs until it is ended.
//
//   uapi_pipe_server <interface> <record file> [--reply TEXT] [--owner-system]
//                    [--single-instance]
//
// --owner-system asks for Local System as the pipe's owner (Windows grants that only to a
// process that may set any owner); --single-instance keeps one pipe instance, so that a
// connected client makes the pipe busy for the next.
#include <windows.h>

#include <sddl.h>

#include <cstdio>
#include <string>

namespace {

struct Options {
  std::wstring interfaceName, recordFile;
  std::string reply = "errno=0\n\n";
  bool ownerSystem = false, singleInstance = false;
};

// The reply as given on the command line, with each "\\n" standing for a newline.
std::string unescapeNewlines(const std::wstring& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == L'\\' && i + 1 < text.size() && text[i + 1] == L'n') {
      out += '\n';
      ++i;
    } else {
      out += static_cast<char>(text[i]);
    }
  }
  return out;
}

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
                                 options.singleInstance ? 1 : PIPE_UNLIMITED_INSTANCES, 4096, 4096,
                                 0, options.ownerSystem ? &attributes : nullptr);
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

void serve(HANDLE pipe, const Options& options) {
  std::string request;
  char buffer[4096];
  while (request.find("\n\n") == std::string::npos) {
    DWORD received = 0;
    if (!ReadFile(pipe, buffer, sizeof buffer, &received, nullptr) || received == 0) break;
    request.append(buffer, received);
  }
  if (request.empty()) return;  // the client left without a request
  // The record is complete before the reply goes out, so a client that has its answer can read it.
  FILE* record = _wfopen(options.recordFile.c_str(), L"ab");
  std::fwrite(request.data(), 1, request.size(), record);
  std::fclose(record);
  DWORD written = 0;
  WriteFile(pipe, options.reply.data(), static_cast<DWORD>(options.reply.size()), &written,
            nullptr);
  FlushFileBuffers(pipe);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: uapi_pipe_server <interface> <record file> [options]\n");
    return 2;
  }
  Options options{argv[1], argv[2]};
  for (int i = 3; i < argc; ++i) {
    std::wstring arg = argv[i];
    if (arg == L"--reply" && i + 1 < argc) {
      options.reply = unescapeNewlines(argv[++i]);
    } else if (arg == L"--owner-system") {
      options.ownerSystem = true;
    } else if (arg == L"--single-instance") {
      options.singleInstance = true;
    } else {
      std::fprintf(stderr, "unknown argument\n");
      return 2;
    }
  }

  HANDLE next = createInstance(options);
  for (;;) {
    HANDLE current = next;
    connect(current);
    // A new instance keeps the name listed while this client is served.
    if (!options.singleInstance) next = createInstance(options);
    serve(current, options);
    DisconnectNamedPipe(current);
    if (!options.singleInstance) CloseHandle(current);
  }
}
