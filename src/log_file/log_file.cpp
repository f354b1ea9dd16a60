#include "log_file/log_file.h"

#include "core/log.h"
#include "platform/console/console.h"
#include "platform/files/files.h"

namespace norvane {

void logAlsoToFolder(const std::string& folder) {
  configureLogFile(folder, standardErrorWritable());
}

void configureLogFile(const std::string& folder, bool standardErrorWritable,
                      unsigned long long maxBytes) {
  if (folder.empty() || standardErrorWritable) return setLogSink({});
  const std::string path = joinPath(folder, kLogFileName);
  // Failures are dropped: the logger has nowhere left to report them.
  setLogSink([path, maxBytes](const std::string& line) {
    Result<unsigned long long> size = appendPrivateFile(path, line);
    if (size && *size >= maxBytes) renameFile(path, path + ".1");
  });
}

}  // namespace norvane
