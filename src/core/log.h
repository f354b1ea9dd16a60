#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace norvane {

// The process-wide logger: writes "YYYY/MM/DD HH:MM:SS " in local time, the text and a newline
// to standard error, one whole line at a time, from any thread.
void logLine(std::string_view text);

// The line that logLine writes for the given local time.
std::string formatLogLine(const std::tm& localTime, std::string_view text);

}  // namespace norvane
