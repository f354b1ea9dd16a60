#include "core/flags.h"

#include <cstdio>
#include <limits>
#include <optional>

namespace norvane {

namespace {

enum class FlagKind { Text, Integer, Boolean };

struct FlagDefinition {
  const char* name;
  FlagKind kind;
  const char* help;
};

// Listed in the order the usage text shows them.
const FlagDefinition kFlags[] = {
    {"headless", FlagKind::Boolean, "Run without system tray icon"},
    {"no-browser", FlagKind::Boolean, "Do not auto-open browser"},
    {"port", FlagKind::Integer, "Local UI/API port"},
    {"server", FlagKind::Text, "Control Plane URL"},
};

const FlagDefinition* findFlag(const std::string& name) {
  for (const FlagDefinition& f : kFlags) {
    if (name == f.name) return &f;
  }
  return nullptr;
}

// A value quoted the way error messages show it: in double quotes, with escapes.
std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::optional<bool> parseBoolean(const std::string& s) {
  for (const char* t : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (s == t) return true;
  }
  for (const char* f : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (s == f) return false;
  }
  return std::nullopt;
}

int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

// A signed 64-bit integer with the base taken from its prefix ("0x", "0o", "0b", a leading "0"
// for octal) and "_" allowed between digits. Gives the reason on failure.
std::optional<int64_t> parseInteger(const std::string& text, std::string& reason) {
  reason = "parse error";
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  bool octalZero = false;
  if (s.size() >= 2 && s[0] == '0') {
    char p = static_cast<char>(s[1] | 0x20);
    if (p == 'x' || p == 'o' || p == 'b') {
      base = p == 'x' ? 16 : p == 'o' ? 8 : 2;
      s.remove_prefix(2);
    } else {
      base = 8;
      octalZero = true;
      s.remove_prefix(1);
    }
  }
  if (s.empty() && !octalZero) return std::nullopt;
  // An underscore must follow a digit or the base prefix, and be followed by a digit.
  bool sawDigit = base != 10;
  bool sawUnderscore = false;
  uint64_t magnitude = 0;
  bool overflow = false;
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  for (char c : s) {
    if (c == '_') {
      if (!sawDigit) return std::nullopt;
      sawDigit = false;
      sawUnderscore = true;
      continue;
    }
    int d = digitValue(c);
    if (d >= base) return std::nullopt;
    if (magnitude > (limit - d) / base) overflow = true;
    if (!overflow) magnitude = magnitude * base + d;
    sawDigit = true;
    sawUnderscore = false;
  }
  if (sawUnderscore) return std::nullopt;
  if (overflow) {
    reason = "value out of range";
    return std::nullopt;
  }
  if (negative)
    return magnitude == (uint64_t{1} << 63) ? std::numeric_limits<int64_t>::min()
                                            : -static_cast<int64_t>(magnitude);
  return static_cast<int64_t>(magnitude);
}

FlagParse malformed(std::string error) {
  FlagParse p;
  p.outcome = FlagParse::Outcome::Malformed;
  p.error = std::move(error);
  return p;
}

}  // namespace

FlagParse parseCommandLine(const std::vector<std::string>& args, const std::string& serverDefault) {
  FlagParse result;
  result.values.server = serverDefault;
  CommandLine& v = result.values;

  for (size_t i = 0; i < args.size();) {
    const std::string& arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;
    size_t dashes = arg[1] == '-' ? 2 : 1;
    if (arg == "--") break;
    std::string name = arg.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return malformed("bad flag syntax: " + arg);
    }
    ++i;
    std::optional<std::string> value;
    if (size_t eq = name.find('=', 1); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
    }
    const FlagDefinition* flag = findFlag(name);
    if (!flag) {
      if (name == "h" || name == "help") {
        result.outcome = FlagParse::Outcome::Help;
        return result;
      }
      return malformed("flag provided but not defined: -" + name);
    }
    if (flag->kind == FlagKind::Boolean) {
      std::optional<bool> b = value ? parseBoolean(*value) : true;
      if (!b)
        return malformed("invalid boolean value " + quoted(*value) + " for -" + name +
                         ": parse error");
      (name == "headless" ? v.headless : v.noBrowser) = *b;
      continue;
    }
    if (!value) {
      if (i == args.size()) return malformed("flag needs an argument: -" + name);
      value = args[i++];
    }
    if (flag->kind == FlagKind::Text) {
      v.server = *value;
      continue;
    }
    std::string reason;
    std::optional<int64_t> n = parseInteger(*value, reason);
    if (!n)
      return malformed("invalid value " + quoted(*value) + " for flag -" + name + ": " + reason);
    v.port = *n;
  }
  return result;
}

std::string usageText(const std::string& programName, const std::string& serverDefault) {
  std::string out = "Usage of " + programName + ":\n";
  for (const FlagDefinition& f : kFlags) {
    out += "  -";
    out += f.name;
    std::string def;
    switch (f.kind) {
      case FlagKind::Boolean:
        out += " bool";
        def = "false";
        break;
      case FlagKind::Integer:
        out += " int";
        def = "8081";
        break;
      case FlagKind::Text:
        out += " string";
        def = quoted(serverDefault);
        break;
    }
    out += "\n    \t";
    out += f.help;
    out += " (default " + def + ")\n";
  }
  return out;
}

}  // namespace norvane
