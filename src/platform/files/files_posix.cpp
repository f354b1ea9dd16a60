#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files/files.h"
#include "platform/files/path_join.h"
#include "platform/files/temporary_files.h"
#include "platform/system_error/system_error.h"

namespace norvane {
namespace {

Error fileError(const std::string& operation, const std::string& path, int code) {
  return errnoError(operation + " " + path, code);
}

Result<void> makeFolder(const std::string& path) {
  if (mkdir(path.c_str(), 0700) == 0) return {};
  const int code = errno;
  struct stat info {};
  if (code == EEXIST && stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return {};
  return fail(fileError("mkdir", path, code));
}

Result<void> writeAll(int fd, std::string_view content) {
  while (!content.empty()) {
    ssize_t n = write(fd, content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errnoText(errno));
    }
    content.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace

Result<void> createPrivateDirectory(const std::string& path) {
  if (path.empty()) return fail("mkdir: empty path");
  // Each missing folder on the way is made with mode 0700; folders that exist keep their mode.
  for (size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    if (path[slash - 1] == '/') continue;
    if (Result<void> made = makeFolder(path.substr(0, slash)); !made) return made;
  }
  if (path.back() == '/') return {};
  return makeFolder(path);
}

Result<void> writePrivateFile(const std::string& path, std::string_view content) {
  // mkostemp fills in the random part and creates the file with mode 0600 and a name nobody
  // else holds.
  std::string temporary = temporarySiblingPath(path, "/", "XXXXXX");
  const int fd = mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return fail(fileError("create", temporary, errno));

  Result<void> saved = writeAll(fd, content);
  if (saved && fsync(fd) != 0) saved = fail(errnoText(errno));
  if (close(fd) != 0 && saved) saved = fail(errnoText(errno));
  if (!saved) {
    unlink(temporary.c_str());
    return fail(Error::wrap("write " + temporary, saved.error()));
  }
  if (rename(temporary.c_str(), path.c_str()) != 0) {
    const int code = errno;
    unlink(temporary.c_str());
    return fail(fileError("rename " + temporary + " to", path, code));
  }
  return {};
}

std::optional<std::string> readWholeFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string content;
  char buffer[4096];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      content.append(buffer, static_cast<size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      close(fd);
      return std::nullopt;
    }
  }
  close(fd);
  return content;
}

Result<void> removeFile(const std::string& path) {
  if (unlink(path.c_str()) != 0) return fail(fileError("remove", path, errno));
  return {};
}

Result<std::vector<std::string>> listFolder(const std::string& path) {
  DIR* folder = opendir(path.c_str());
  if (!folder) return fail(fileError("open folder", path, errno));
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* entry = readdir(folder)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  const int code = errno;
  closedir(folder);
  if (code != 0) return fail(fileError("read folder", path, code));
  return names;
}

Result<unsigned long long> appendPrivateFile(const std::string& path, std::string_view content) {
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return fail(fileError("open", path, errno));
  Result<void> appended = writeAll(fd, content);
  struct stat info {};
  if (appended && fstat(fd, &info) != 0) appended = fail(errnoText(errno));
  close(fd);
  if (!appended) return fail(Error::wrap("append " + path, appended.error()));
  return static_cast<unsigned long long>(info.st_size);
}

Result<void> renameFile(const std::string& from, const std::string& to) {
  if (rename(from.c_str(), to.c_str()) != 0)
    return fail(fileError("rename " + from + " to", to, errno));
  return {};
}

std::string joinPath(const std::string& folder, const std::string& name) {
  return joinPosixPath(folder, name);
}

}  // namespace norvane
