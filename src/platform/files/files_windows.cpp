#include <windows.h>

#include <sddl.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "platform/files/files.h"
#include "platform/files/path_join.h"
#include "platform/files/temporary_files.h"
#include "platform/system_error/system_error.h"
#include "platform/windows_text.h"

namespace norvane {
namespace {

Error fileError(const std::string& operation, const std::string& path, DWORD code) {
  return windowsError(operation + " " + path, code);
}

// A security descriptor whose protected access list admits only the user of this process, so
// nothing is inherited from the parent folder. Folders pass full access on to what they hold.
class PrivateSecurity {
 public:
  static Result<PrivateSecurity> forCurrentUser(bool folder) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
      return fail(windowsError("open process token", GetLastError()));
    }
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> user(size);
    const bool haveUser = GetTokenInformation(token, TokenUser, user.data(), size, &size);
    const DWORD userError = GetLastError();
    CloseHandle(token);
    if (!haveUser) return fail(windowsError("query token user", userError));

    wchar_t* sidText = nullptr;
    if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &sidText)) {
      return fail(windowsError("format user SID", GetLastError()));
    }
    const std::wstring sddl =
        std::wstring(L"D:P(A;") + (folder ? L"OICI" : L"") + L";FA;;;" + sidText + L")";
    LocalFree(sidText);

    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                              &descriptor, nullptr)) {
      return fail(windowsError("build security descriptor", GetLastError()));
    }
    return PrivateSecurity(descriptor);
  }

  SECURITY_ATTRIBUTES* attributes() { return &attributes_; }

 private:
  explicit PrivateSecurity(PSECURITY_DESCRIPTOR descriptor)
      : descriptor_(descriptor, LocalFree),
        attributes_{sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE} {}

  std::shared_ptr<void> descriptor_;
  SECURITY_ATTRIBUTES attributes_;
};

bool isFolder(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool isSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// Where the folders that may need creating begin: after "C:\" or "\\host\share\".
size_t firstCreatableComponent(const std::wstring& path) {
  if (path.size() >= 2 && path[1] == L':') return path.size() > 2 && isSeparator(path[2]) ? 3 : 2;
  if (path.size() >= 2 && isSeparator(path[0]) && isSeparator(path[1])) {
    size_t separators = 0;
    for (size_t i = 2; i < path.size(); ++i) {
      if (isSeparator(path[i]) && ++separators == 2) return i + 1;
    }
    return path.size();
  }
  return isSeparator(path[0]) ? 1 : 0;
}

Result<void> writeAll(HANDLE file, std::string_view content) {
  while (!content.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(content.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(file, content.data(), chunk, &written, nullptr)) {
      return fail(windowsErrorText(GetLastError()));
    }
    content.remove_prefix(written);
  }
  if (!FlushFileBuffers(file)) return fail(windowsErrorText(GetLastError()));
  return {};
}

}  // namespace

Result<void> createPrivateDirectory(const std::string& path) {
  const std::wstring wide = toUtf16(path);
  if (wide.empty()) return fail("mkdir: empty path");
  Result<PrivateSecurity> security = PrivateSecurity::forCurrentUser(true);
  if (!security) return fail(Error::wrap("mkdir " + path, security.error()));

  // Each missing folder on the way gets the private access list; existing ones are left alone.
  for (size_t end = firstCreatableComponent(wide); end <= wide.size(); ++end) {
    if (end != wide.size() && !isSeparator(wide[end])) continue;
    if (end == 0 || isSeparator(wide[end - 1])) continue;
    const std::wstring prefix = wide.substr(0, end);
    if (isFolder(prefix)) continue;
    if (!CreateDirectoryW(prefix.c_str(), security->attributes())) {
      const DWORD code = GetLastError();
      if (code == ERROR_ALREADY_EXISTS && isFolder(prefix)) continue;
      return fail(fileError("mkdir", toUtf8(prefix), code));
    }
  }
  return {};
}

Result<void> writePrivateFile(const std::string& path, std::string_view content) {
  Result<PrivateSecurity> security = PrivateSecurity::forCurrentUser(false);
  if (!security) return fail(Error::wrap("write " + path, security.error()));

  // CREATE_NEW guarantees the temporary name is ours; a name already taken is skipped.
  const std::wstring target = toUtf16(path);
  std::wstring temporary;
  HANDLE file = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE; ++attempt) {
    temporary = toUtf16(temporarySiblingPath(path, "\\/", randomTemporarySuffix()));
    file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, security->attributes(), CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
  }
  if (file == INVALID_HANDLE_VALUE) {
    return fail(fileError("create", toUtf8(temporary), GetLastError()));
  }

  Result<void> saved = writeAll(file, content);
  CloseHandle(file);
  if (!saved) {
    DeleteFileW(temporary.c_str());
    return fail(Error::wrap("write " + toUtf8(temporary), saved.error()));
  }
  if (!MoveFileExW(temporary.c_str(), target.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const DWORD code = GetLastError();
    DeleteFileW(temporary.c_str());
    return fail(fileError("rename " + toUtf8(temporary) + " to", path, code));
  }
  return {};
}

std::optional<std::string> readWholeFile(const std::string& path) {
  HANDLE file = CreateFileW(toUtf16(path).c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  std::string content;
  char buffer[4096];
  DWORD n = 0;
  bool readOk = true;
  while ((readOk = ReadFile(file, buffer, sizeof buffer, &n, nullptr)) && n > 0) {
    content.append(buffer, n);
  }
  CloseHandle(file);
  if (!readOk) return std::nullopt;
  return content;
}

Result<void> removeFile(const std::string& path) {
  if (!DeleteFileW(toUtf16(path).c_str())) {
    return fail(fileError("remove", path, GetLastError()));
  }
  return {};
}

Result<std::vector<std::string>> listFolder(const std::string& path) {
  WIN32_FIND_DATAW found{};
  HANDLE search = FindFirstFileW(toUtf16(joinWindowsPath(path, "*")).c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    return fail(fileError("open folder", path, GetLastError()));
  }
  std::vector<std::string> names;
  do {
    const std::wstring_view name = found.cFileName;
    if (name != L"." && name != L"..") names.push_back(toUtf8(name));
  } while (FindNextFileW(search, &found));
  const DWORD code = GetLastError();
  FindClose(search);
  if (code != ERROR_NO_MORE_FILES) return fail(fileError("read folder", path, code));
  return names;
}

Result<unsigned long long> appendPrivateFile(const std::string& path, std::string_view content) {
  Result<PrivateSecurity> security = PrivateSecurity::forCurrentUser(false);
  if (!security) return fail(Error::wrap("append " + path, security.error()));
  // The access list applies only when the file is created; FILE_APPEND_DATA alone makes every
  // write land at the end, even with other writers.
  HANDLE file = CreateFileW(toUtf16(path).c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            security->attributes(), OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return fail(fileError("open", path, GetLastError()));
  Result<void> appended = writeAll(file, content);
  LARGE_INTEGER size{};
  if (appended && !GetFileSizeEx(file, &size)) appended = fail(windowsErrorText(GetLastError()));
  CloseHandle(file);
  if (!appended) return fail(Error::wrap("append " + path, appended.error()));
  return static_cast<unsigned long long>(size.QuadPart);
}

Result<void> renameFile(const std::string& from, const std::string& to) {
  if (!MoveFileExW(toUtf16(from).c_str(), toUtf16(to).c_str(), MOVEFILE_REPLACE_EXISTING)) {
    return fail(fileError("rename " + from + " to", to, GetLastError()));
  }
  return {};
}

std::string joinPath(const std::string& folder, const std::string& name) {
  return joinWindowsPath(folder, name);
}

}  // namespace norvane
