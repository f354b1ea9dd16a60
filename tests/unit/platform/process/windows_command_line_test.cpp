#include "platform/process/windows_command_line.h"

#include <gtest/gtest.h>

namespace norvane {
namespace {

TEST(WindowsCommandLine, QuotesOnlyWhatTheParserWouldSplitOrStrip) {
  struct Case {
    std::string argument;
    std::string quoted;
  };
  const Case cases[] = {
      {"add", "add"},
      {"HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run",
       "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run"},
      {"", "\"\""},
      {"two words", "\"two words\""},
      {"tab\there", "\"tab\there\""},
      {"line\nbreak", "\"line\nbreak\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"\"", "\"\\\"\""},
      // Backslashes count only before a double quote, including the closing one.
      {"C:\\Program Files\\", "\"C:\\Program Files\\\\\""},
      {"a\\\\b c", "\"a\\\\b c\""},
      {"a\\\"b", "\"a\\\\\\\"b\""},
      {"trailing\\", "trailing\\"},
      {"\"C:\\Program Files\\Norvane VPN\\norvane-vpn.exe\" --no-browser",
       "\"\\\"C:\\Program Files\\Norvane VPN\\norvane-vpn.exe\\\" --no-browser\""},
      {"Zo\xC3\xAB", "Zo\xC3\xAB"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(quoteWindowsArgument(c.argument), c.quoted) << c.argument;
  }
}

TEST(WindowsCommandLine, JoinsQuotedArgumentsWithBlanks) {
  EXPECT_EQ(windowsCommandLine({"C:\\windows\\system32\\cmd.exe", "/c", "start", ""}),
            "C:\\windows\\system32\\cmd.exe /c start \"\"");
  EXPECT_EQ(windowsCommandLine({"", "x y"}), "\"\" \"x y\"");
}

}  // namespace
}  // namespace norvane
