#include <windows.h>

#include <memory>

#include "platform/process/process.h"
#include "platform/process/tool_search.h"
#include "platform/process/windows_command_line.h"
#include "platform/system_error/system_error.h"
#include "platform/windows_text.h"

namespace norvane {
namespace {

// Closes a kernel handle when it goes out of scope.
struct HandleCloser {
  void operator()(HANDLE handle) const {
    if (handle && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

bool isFileNotFolder(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(toUtf16(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

UniqueHandle openNullDevice(DWORD access) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE handle = CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                              OPEN_EXISTING, 0, nullptr);
  return UniqueHandle(handle == INVALID_HANDLE_VALUE ? nullptr : handle);
}

// The standard handles of one child. Only these handles are inherited (through the
// handle-list attribute), so a child never holds another call's pipe open.
struct ChildHandles {
  UniqueHandle input;
  UniqueHandle output;
};

// Unlike CreateProcess's own search, the tool is looked for only along the absolute folders of
// the search path: never in the current folder or the application's folder.
Result<UniqueHandle> spawnTool(const std::string& tool, const std::vector<std::string>& args,
                               const std::string& searchPath, const ChildHandles& handles) {
  Result<std::string> path = findTool(tool, searchPath, kWindowsToolSearch, isFileNotFolder);
  if (!path) return fail(path.error());
  const std::wstring widePath = toUtf16(*path);

  std::vector<std::string> argv{*path};
  argv.insert(argv.end(), args.begin(), args.end());
  std::wstring commandLine = toUtf16(windowsCommandLine(argv));

  HANDLE inherited[2] = {handles.input.get(), handles.output.get()};
  SIZE_T attributeSize = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &attributeSize);
  std::vector<unsigned char> attributeStorage(attributeSize);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributeStorage.data());
  if (!InitializeProcThreadAttributeList(attributes, 1, 0, &attributeSize)) {
    return fail(windowsError("exec: \"" + *path + "\"", GetLastError()));
  }
  std::unique_ptr<_PROC_THREAD_ATTRIBUTE_LIST, decltype(&DeleteProcThreadAttributeList)>
      attributeGuard(attributes, DeleteProcThreadAttributeList);
  if (!UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                 sizeof inherited, nullptr, nullptr)) {
    return fail(windowsError("exec: \"" + *path + "\"", GetLastError()));
  }

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = handles.input.get();
  startup.StartupInfo.hStdOutput = handles.output.get();
  startup.StartupInfo.hStdError = handles.output.get();
  startup.lpAttributeList = attributes;

  PROCESS_INFORMATION process{};
  if (!CreateProcessW(widePath.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                      CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                      &startup.StartupInfo, &process)) {
    return fail(windowsError("exec: \"" + *path + "\"", GetLastError()));
  }
  CloseHandle(process.hThread);
  return UniqueHandle(process.hProcess);
}

Result<int> waitForExit(HANDLE process) {
  DWORD code = 0;
  if (WaitForSingleObject(process, INFINITE) != WAIT_OBJECT_0 ||
      !GetExitCodeProcess(process, &code)) {
    return fail(windowsError("wait", GetLastError()));
  }
  return static_cast<int>(code);
}

Result<ChildHandles> nullHandles() {
  ChildHandles handles{openNullDevice(GENERIC_READ), openNullDevice(GENERIC_WRITE)};
  if (!handles.input || !handles.output) return fail(windowsError("open NUL", GetLastError()));
  return handles;
}

}  // namespace

Result<ProcessOutcome> SystemToolRunner::run(const std::string& tool,
                                             const std::vector<std::string>& args,
                                             ChildOutput output) {
  if (output == ChildOutput::Discard) {
    Result<ChildHandles> handles = nullHandles();
    if (!handles) return fail(handles.error());
    Result<UniqueHandle> process = spawnTool(tool, args, searchPath(), *handles);
    if (!process) return fail(process.error());
    Result<int> status = waitForExit(process->get());
    if (!status) return fail(status.error());
    return ProcessOutcome{*status, {}};
  }

  ChildHandles handles{openNullDevice(GENERIC_READ), nullptr};
  if (!handles.input) return fail(windowsError("open NUL", GetLastError()));
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  if (!CreatePipe(&readEnd, &writeEnd, &inheritable, 0)) {
    return fail(windowsError("pipe", GetLastError()));
  }
  UniqueHandle reader(readEnd);
  handles.output.reset(writeEnd);
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);

  Result<UniqueHandle> process = spawnTool(tool, args, searchPath(), handles);
  // Our copy of the write end must go, or the read below never sees the end of the output.
  handles.output.reset();
  if (!process) return fail(process.error());

  ProcessOutcome outcome;
  char buffer[4096];
  DWORD n = 0;
  while (ReadFile(reader.get(), buffer, sizeof buffer, &n, nullptr) && n > 0) {
    outcome.output.append(buffer, n);
  }
  Result<int> status = waitForExit(process->get());
  if (!status) return fail(status.error());
  outcome.exitStatus = *status;
  return outcome;
}

Result<void> SystemToolRunner::start(const std::string& tool,
                                     const std::vector<std::string>& args) {
  Result<ChildHandles> handles = nullHandles();
  if (!handles) return fail(handles.error());
  Result<UniqueHandle> process = spawnTool(tool, args, searchPath(), *handles);
  if (!process) return fail(process.error());
  return {};
}

}  // namespace norvane
