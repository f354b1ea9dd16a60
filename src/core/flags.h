#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace norvane {

// The client's command line.
struct CommandLine {
  std::string server;
  int64_t port = 8081;
  bool noBrowser = false;
  bool headless = false;
};

struct FlagParse {
  enum class Outcome { Run, Help, Malformed };
  Outcome outcome = Outcome::Run;
  CommandLine values;
  std::string error;  // for Malformed: what was wrong
};

// Parses the arguments after the program name. A flag has one or two dashes and takes its
// value after "=" or as the next argument; a boolean flag alone means true. Parsing stops at
// the first argument that is not a flag, or after "--".
FlagParse parseCommandLine(const std::vector<std::string>& args, const std::string& serverDefault);

// The usage text: every flag with its type, help text and default.
std::string usageText(const std::string& programName, const std::string& serverDefault);

}  // namespace norvane
