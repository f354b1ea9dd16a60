#include "core/flags.h"

#include <gtest/gtest.h>

namespace norvane {
namespace {

using Outcome = FlagParse::Outcome;

struct FlagCase {
  std::vector<std::string> args;
  Outcome outcome;
  CommandLine expected;  // compared for Run
  std::string error;     // compared for Malformed
};

TEST(CommandLineParsing, Table) {
  const std::string def = "https://default.example";
  const CommandLine defaults{def, 8081, false, false};
  auto with = [&](auto change) {
    CommandLine c = defaults;
    change(c);
    return c;
  };
  const std::vector<FlagCase> cases = {
      {{}, Outcome::Run, defaults, ""},
      {{"-server", "http://a"}, Outcome::Run, with([](auto& c) { c.server = "http://a"; }), ""},
      {{"--server=http://b"}, Outcome::Run, with([](auto& c) { c.server = "http://b"; }), ""},
      {{"-server="}, Outcome::Run, with([](auto& c) { c.server = ""; }), ""},
      {{"-port", "9000"}, Outcome::Run, with([](auto& c) { c.port = 9000; }), ""},
      {{"--port=0x10"}, Outcome::Run, with([](auto& c) { c.port = 16; }), ""},
      {{"-port=010"}, Outcome::Run, with([](auto& c) { c.port = 8; }), ""},
      {{"-port=1_000"}, Outcome::Run, with([](auto& c) { c.port = 1000; }), ""},
      {{"-port", "-5"}, Outcome::Run, with([](auto& c) { c.port = -5; }), ""},
      {{"-port=70000"}, Outcome::Run, with([](auto& c) { c.port = 70000; }), ""},
      {{"-port=-9223372036854775808"}, Outcome::Run, with([](auto& c) { c.port = INT64_MIN; }), ""},
      {{"-no-browser"}, Outcome::Run, with([](auto& c) { c.noBrowser = true; }), ""},
      {{"--no-browser"}, Outcome::Run, with([](auto& c) { c.noBrowser = true; }), ""},
      {{"-headless=false", "-no-browser=T"},
       Outcome::Run,
       with([](auto& c) { c.noBrowser = true; }),
       ""},
      {{"-headless", "-headless=0"}, Outcome::Run, defaults, ""},
      // A boolean flag never takes the next argument as its value.
      {{"-headless", "false", "-port", "1"},
       Outcome::Run,
       with([](auto& c) { c.headless = true; }),
       ""},
      // Parsing stops at the first argument that is not a flag, and after "--".
      {{"extra", "-port", "1"}, Outcome::Run, defaults, ""},
      {{"-", "-port", "1"}, Outcome::Run, defaults, ""},
      {{"--", "-port", "1"}, Outcome::Run, defaults, ""},
      {{"-port", "1", "--", "-undefined"}, Outcome::Run, with([](auto& c) { c.port = 1; }), ""},
      // A value may start with a dash.
      {{"-server", "-headless"}, Outcome::Run, with([](auto& c) { c.server = "-headless"; }), ""},
      {{"-h"}, Outcome::Help, {}, ""},
      {{"--help"}, Outcome::Help, {}, ""},
      {{"-port", "1", "-help", "-undefined"}, Outcome::Help, {}, ""},
      {{"-verbose"}, Outcome::Malformed, {}, "flag provided but not defined: -verbose"},
      {{"--Port=1"}, Outcome::Malformed, {}, "flag provided but not defined: -Port"},
      {{"-port"}, Outcome::Malformed, {}, "flag needs an argument: -port"},
      {{"-server"}, Outcome::Malformed, {}, "flag needs an argument: -server"},
      {{"-port=abc"}, Outcome::Malformed, {}, "invalid value \"abc\" for flag -port: parse error"},
      {{"-port=1.5"}, Outcome::Malformed, {}, "invalid value \"1.5\" for flag -port: parse error"},
      {{"-port="}, Outcome::Malformed, {}, "invalid value \"\" for flag -port: parse error"},
      {{"-port=_1"}, Outcome::Malformed, {}, "invalid value \"_1\" for flag -port: parse error"},
      {{"-port=1__0"},
       Outcome::Malformed,
       {},
       "invalid value \"1__0\" for flag -port: parse error"},
      {{"-port=9223372036854775808"},
       Outcome::Malformed,
       {},
       "invalid value \"9223372036854775808\" for flag -port: value out of range"},
      {{"-headless=yes"},
       Outcome::Malformed,
       {},
       "invalid boolean value \"yes\" for -headless: parse error"},
      {{"---port=1"}, Outcome::Malformed, {}, "bad flag syntax: ---port=1"},
      {{"-=1"}, Outcome::Malformed, {}, "bad flag syntax: -=1"},
  };
  for (const FlagCase& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += "[" + a + "]";
    SCOPED_TRACE(shown);
    FlagParse p = parseCommandLine(c.args, def);
    ASSERT_EQ(p.outcome, c.outcome) << p.error;
    if (c.outcome == Outcome::Run) {
      EXPECT_EQ(p.values.server, c.expected.server);
      EXPECT_EQ(p.values.port, c.expected.port);
      EXPECT_EQ(p.values.noBrowser, c.expected.noBrowser);
      EXPECT_EQ(p.values.headless, c.expected.headless);
    } else if (c.outcome == Outcome::Malformed) {
      EXPECT_EQ(p.error, c.error);
    }
  }
}

TEST(CommandLineParsing, UsageNamesEveryFlagWithTypeHelpAndDefault) {
  const std::string usage = usageText("norvane-vpn", "https://x.example");
  EXPECT_EQ(usage,
            "Usage of norvane-vpn:\n"
            "  -headless bool\n    \tRun without system tray icon (default false)\n"
            "  -no-browser bool\n    \tDo not auto-open browser (default false)\n"
            "  -port int\n    \tLocal UI/API port (default 8081)\n"
            "  -server string\n    \tControl Plane URL (default \"https://x.example\")\n");
}

}  // namespace
}  // namespace norvane
