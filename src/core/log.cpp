#include "core/log.h"

#include <cstdio>
#include <mutex>
#include <optional>

#include "platform/console/console.h"
#include "platform/files/files.h"

namespace norvane {

namespace {

struct LogFile {
  std::string path;
  unsigned long long maxBytes;
};

std::mutex logMutex;
std::optional<LogFile> logFile;  // guarded by logMutex

// Failures are dropped: the logger has nowhere left to report them.
void appendToLogFile(const LogFile& file, const std::string& line) {
  Result<unsigned long long> size = appendPrivateFile(file.path, line);
  if (size && *size >= file.maxBytes) renameFile(file.path, file.path + ".1");
}

}  // namespace

std::string formatLogLine(const std::tm& t, std::string_view text) {
  char prefix[80];  // room for any int fields, so the compiler sees no truncation
  std::snprintf(prefix, sizeof prefix, "%04d/%02d/%02d %02d:%02d:%02d ", t.tm_year + 1900,
                t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  std::string line(prefix);
  line.append(text);
  line.push_back('\n');
  return line;
}

void logLine(std::string_view text) {
  std::lock_guard lock(logMutex);
  // std::localtime shares one buffer; the mutex makes this the only caller in the process.
  std::time_t now = std::time(nullptr);
  std::string line = formatLogLine(*std::localtime(&now), text);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  if (logFile) appendToLogFile(*logFile, line);
}

void logAlsoToFolder(const std::string& folder) {
  configureLogFile(folder, standardErrorWritable());
}

void configureLogFile(const std::string& folder, bool standardErrorWritable,
                      unsigned long long maxBytes) {
  std::lock_guard lock(logMutex);
  if (folder.empty() || standardErrorWritable) {
    logFile.reset();
  } else {
    logFile = LogFile{joinPath(folder, kLogFileName), maxBytes};
  }
}

}  // namespace norvane
