// The log file that a program without a console writes beside its state.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "core/log.h"
#include "log_file/log_file.h"
#include "platform/files/files.h"
#include "support/test_support.h"

namespace norvane {
namespace {

std::vector<std::string> linesOf(const std::string& path) {
  std::vector<std::string> lines;
  std::istringstream in(readWholeFile(path).value_or(""));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The text of each line, after checking that its prefix is a date and time.
std::vector<std::string> textsOf(const std::string& path) {
  static const std::regex prefix(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d (.*)$)");
  std::vector<std::string> texts;
  for (const std::string& line : linesOf(path)) {
    std::smatch match;
    EXPECT_TRUE(std::regex_match(line, match, prefix)) << line;
    texts.push_back(match[1]);
  }
  return texts;
}

class LogFileTest : public ::testing::Test {
 protected:
  void TearDown() override { configureLogFile("", true); }

  std::string logPath() const { return folder / kLogFileName; }
  std::string olderPath() const { return folder / (std::string(kLogFileName) + ".1"); }

  test::TemporaryFolder folder;
};

TEST_F(LogFileTest, NoFileWhileStandardErrorIsWritable) {
  configureLogFile(test::utf8Path(folder.path()), true);
  logLine("Norvane VPN Client UI listening at http://127.0.0.1:8081");
  EXPECT_FALSE(std::filesystem::exists(logPath()));
}

TEST_F(LogFileTest, WithoutStandardErrorTheSameLinesGoToTheFileInOrder) {
  configureLogFile(test::utf8Path(folder.path()), false);
  logLine("Norvane VPN Client UI listening at http://127.0.0.1:8081");
  logLine("VPN stream disconnected: EOF");
  EXPECT_EQ(textsOf(logPath()),
            (std::vector<std::string>{"Norvane VPN Client UI listening at http://127.0.0.1:8081",
                                      "VPN stream disconnected: EOF"}));

  configureLogFile("", false);
  logLine("not written");
  EXPECT_EQ(linesOf(logPath()).size(), 2u);
}

TEST_F(LogFileTest, AFullFileBecomesTheOlderOneAndOnlyOneOlderFileIsKept) {
  // Each line is 28 bytes ("YYYY/MM/DD HH:MM:SS line N\n"): four lines reach the bound of 100.
  configureLogFile(test::utf8Path(folder.path()), false, 100);
  for (int i = 0; i < 10; ++i) logLine("line " + std::to_string(i) + "!");

  EXPECT_EQ(textsOf(olderPath()),
            (std::vector<std::string>{"line 4!", "line 5!", "line 6!", "line 7!"}));
  EXPECT_EQ(textsOf(logPath()), (std::vector<std::string>{"line 8!", "line 9!"}));
  EXPECT_FALSE(std::filesystem::exists(folder / (std::string(kLogFileName) + ".2")));
  for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
    EXPECT_LT(entry.file_size(), 100u + 28u) << entry.path();
  }
}

TEST_F(LogFileTest, AFileLeftFullByAnEarlierRunIsRotatedOnTheFirstLine) {
  ASSERT_TRUE(writePrivateFile(logPath(), std::string(200, 'x') + "\n"));
  configureLogFile(test::utf8Path(folder.path()), false, 100);
  logLine("first of this run");
  logLine("second of this run");
  EXPECT_EQ(textsOf(logPath()), (std::vector<std::string>{"second of this run"}));
  EXPECT_EQ(linesOf(olderPath()).size(), 2u);
}

#ifndef _WIN32
TEST_F(LogFileTest, BothFilesAdmitOnlyTheOwner) {
  configureLogFile(test::utf8Path(folder.path()), false, 100);
  for (int i = 0; i < 6; ++i) logLine("line " + std::to_string(i) + "!");
  for (const std::string& path : {logPath(), olderPath()}) {
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0) << path;
    EXPECT_EQ(info.st_mode & 07777, 0600u) << path;
  }
}
#endif

}  // namespace
}  // namespace norvane
