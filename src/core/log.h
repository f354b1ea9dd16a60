#pragma once

#include <ctime>
#include <functional>
#include <string>
#include <string_view>

namespace norvane {

// The process-wide logger: writes "YYYY/MM/DD HH:MM:SS " in local time, the text and a newline
// to standard error, one whole line at a time, from any thread.
void logLine(std::string_view text);

// The line that logLine writes for the given local time.
std::string formatLogLine(const std::tm& localTime, std::string_view text);

// Every line also goes to the sink, called under the logger's lock so that lines keep their
// order; an empty function removes it.
using LogSink = std::function<void(const std::string& line)>;
void setLogSink(LogSink sink);

}  // namespace norvane
