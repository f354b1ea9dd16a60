// The search-path and child-reaping rules of the POSIX runner.
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "platform/process/process.h"
#include "support/test_support.h"

namespace norvane {
namespace {

void writeScript(const std::string& path, const std::string& body, mode_t mode = 0755) {
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  chmod(path.c_str(), mode);
}

// Runs the test from inside a folder of its own, which holds a tool that must never be run.
class SearchPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(getcwd(savedFolder_, sizeof savedFolder_), nullptr);
    std::filesystem::create_directories(folder_.path() / "bin");
    std::filesystem::create_directories(folder_.path() / "relative");
    writeScript(folder_ / "norvane-fake-tool", "echo from the current folder");
    writeScript(folder_ / "relative/norvane-fake-tool", "echo from a relative folder");
    ASSERT_EQ(chdir(folder_.path().c_str()), 0);
  }
  void TearDown() override { ASSERT_EQ(chdir(savedFolder_), 0); }

  test::TemporaryFolder folder_;
  char savedFolder_[4096] = {};
};

TEST_F(SearchPathTest, EmptyAndRelativeEntriesNeverReachTheCurrentFolder) {
  for (const std::string searchPath : {"", ":", ".", "::.:", "relative", "./relative:."}) {
    Result<ProcessOutcome> outcome =
        SystemToolRunner(searchPath).run("norvane-fake-tool", {}, ChildOutput::Capture);
    ASSERT_FALSE(outcome) << "search path \"" << searchPath << "\" ran: " << outcome->output;
    EXPECT_EQ(outcome.error().message(),
              "exec: \"norvane-fake-tool\": executable file not found in $PATH");
  }
}

TEST_F(SearchPathTest, TakesTheFirstAbsoluteFolderWithAnExecutableFile) {
  const std::string bin = folder_ / "bin";
  const std::string skipped = folder_ / "skipped";
  std::filesystem::create_directories(folder_.path() / "skipped/norvane-fake-tool");  // a folder
  std::filesystem::create_directories(folder_.path() / "plain");
  writeScript(folder_ / "plain/norvane-fake-tool", "echo not executable", 0644);
  writeScript(folder_ / "bin/norvane-fake-tool", "echo \"$0\" \"$@\"; exit 7");

  SystemToolRunner tools(".::" + skipped + ":" + (folder_ / "plain") + ":" + bin +
                         ":/usr/bin:/bin");
  Result<ProcessOutcome> outcome =
      tools.run("norvane-fake-tool", {"a b", "c"}, ChildOutput::Capture);
  ASSERT_TRUE(outcome) << outcome.error().message();
  EXPECT_EQ(outcome->exitStatus, 7);
  EXPECT_EQ(outcome->output, bin + "/norvane-fake-tool a b c\n");
}

TEST_F(SearchPathTest, ToolNamesWithASlashAreRefused) {
  SystemToolRunner tools("/usr/bin:/bin");
  for (const std::string tool : {"./norvane-fake-tool", "relative/norvane-fake-tool", "/bin/sh"}) {
    EXPECT_FALSE(tools.run(tool, {}, ChildOutput::Discard)) << tool;
  }
}

TEST_F(SearchPathTest, ChildGetsNullInputAndTheEnvironment) {
  writeScript(folder_ / "bin/norvane-fake-tool", "cat; echo \"[$NORVANE_TEST_VALUE]\"; pwd");
  SystemToolRunner tools(folder_ / "bin");
  test::ScopedEnvironment value("NORVANE_TEST_VALUE", "inherited");
  Result<ProcessOutcome> outcome = tools.run("norvane-fake-tool", {}, ChildOutput::Capture);
  ASSERT_TRUE(outcome) << outcome.error().message();
  EXPECT_EQ(outcome->output, "[inherited]\n" + test::utf8Path(folder_.path()) + "\n");
}

TEST_F(SearchPathTest, ChildStartsWithNoSignalBlockedWhateverTheCallerBlocks) {
  // Not a shell script: the shell unblocks every signal when it starts.
  const std::string tool = folder_ / "bin/norvane-fake-tool";
  std::ofstream(tool) << "#!/usr/bin/awk -f\n"
                         "BEGIN { while ((getline line < \"/proc/self/status\") > 0)"
                         " if (line ~ /^SigBlk/) print line }\n";
  chmod(tool.c_str(), 0755);
  SystemToolRunner tools(folder_ / "bin");
  // As the client's threads have them once the termination watch runs.
  sigset_t blocked, saved;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  sigaddset(&blocked, SIGINT);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, &saved), 0);
  Result<ProcessOutcome> outcome = tools.run("norvane-fake-tool", {}, ChildOutput::Capture);
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  ASSERT_TRUE(outcome) << outcome.error().message();
  EXPECT_EQ(outcome->output, "SigBlk:\t0000000000000000\n");
}

TEST_F(SearchPathTest, AStartedChildIsReapedAfterItEnds) {
  const std::string pidFile = folder_ / "pid";
  writeScript(folder_ / "bin/norvane-fake-tool", "echo $$ > \"$1.tmp\"; mv \"$1.tmp\" \"$1\"");
  SystemToolRunner tools(folder_ / "bin");
  ASSERT_TRUE(tools.start("norvane-fake-tool", {pidFile}));

  std::string pid;
  for (int i = 0; i < 100 && pid.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::getline(std::ifstream(pidFile), pid);
  }
  ASSERT_FALSE(pid.empty()) << "the child never ran";
  // A child nobody waits for stays in the process table as a zombie; a reaped one vanishes.
  const std::string entry = "/proc/" + pid;
  for (int i = 0; i < 250 && std::filesystem::exists(entry); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_FALSE(std::filesystem::exists(entry)) << "child " << pid << " was not reaped";
}

// The default runner reads PATH when it runs, as the shipped program does.
TEST(DefaultSearchPath, FindsSystemToolsOnPath) {
  Result<ProcessOutcome> outcome =
      runProcess("sh", {"-c", "echo \"$0\"; exit 4"}, ChildOutput::Capture);
  ASSERT_TRUE(outcome) << outcome.error().message();
  EXPECT_EQ(outcome->exitStatus, 4);
  EXPECT_TRUE(outcome->output.starts_with("/")) << outcome->output;
}

}  // namespace
}  // namespace norvane
