#include "core/log.h"

#include <cstdio>
#include <mutex>

namespace norvane {

namespace {

std::mutex logMutex;
LogSink logSink;  // guarded by logMutex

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
  if (logSink) logSink(line);
}

void setLogSink(LogSink sink) {
  std::lock_guard lock(logMutex);
  logSink = std::move(sink);
}

}  // namespace norvane
