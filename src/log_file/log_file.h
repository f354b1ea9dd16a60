#pragma once

#include <string>

namespace norvane {

// The log file's size bound; one older file is kept beside it.
inline constexpr unsigned long long kLogFileMaxBytes = 1024 * 1024;
inline constexpr char kLogFileName[] = "norvane-vpn.log";

// When standard error is not writable (a GUI program started without a console), the logger
// also appends its lines to "norvane-vpn.log" in the folder, a file only the user may read. Once
// the file reaches the bound it becomes "norvane-vpn.log.1", replacing the older one, and a new
// file begins. Lines logged before this call went to standard error only.
void logAlsoToFolder(const std::string& folder);

// The same with the facts given rather than asked of the platform; an empty folder turns the
// file off again.
void configureLogFile(const std::string& folder, bool standardErrorWritable,
                      unsigned long long maxBytes = kLogFileMaxBytes);

}  // namespace norvane
