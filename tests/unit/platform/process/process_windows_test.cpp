// The runner against Windows' own tools (under Wine in the test build): quoting that reaches
// reg.exe intact and exit statuses from cmd.exe.
#include <gtest/gtest.h>

#include "platform/process/process.h"
#include "support/test_support.h"

namespace norvane {
namespace {

constexpr const char* kTestKey = "HKCU\\Software\\NorvaneTest";

TEST(WindowsTools, RegStoresAndReturnsDataWithBlanksAndQuotes) {
  const std::string data = "\"C:\\Program Files\\Norvane VPN\\norvane-vpn.exe\" --no-browser";
  ASSERT_TRUE(runProcessToSuccess(
      "reg", {"add", kTestKey, "/v", "Quoted Value", "/t", "REG_SZ", "/d", data, "/f"}));

  Result<ProcessOutcome> query =
      runProcess("reg", {"query", kTestKey, "/v", "Quoted Value"}, ChildOutput::Capture);
  ASSERT_TRUE(query) << query.error().message();
  EXPECT_EQ(query->exitStatus, 0) << query->output;
  EXPECT_NE(query->output.find("Quoted Value"), std::string::npos) << query->output;
  EXPECT_NE(query->output.find("REG_SZ"), std::string::npos) << query->output;
  EXPECT_NE(query->output.find("    " + data + "\r\n"), std::string::npos) << query->output;

  EXPECT_TRUE(runProcessToSuccess("reg", {"delete", kTestKey, "/f"}));
  Result<ProcessOutcome> gone =
      runProcess("reg", {"query", kTestKey, "/v", "Quoted Value"}, ChildOutput::Capture);
  ASSERT_TRUE(gone) << gone.error().message();
  EXPECT_NE(gone->exitStatus, 0) << gone->output;
}

TEST(WindowsTools, CmdExitStatusIsReported) {
  Result<ProcessOutcome> outcome = runProcess("cmd", {"/c", "exit", "3"});
  ASSERT_TRUE(outcome) << outcome.error().message();
  EXPECT_EQ(outcome->exitStatus, 3);
  Result<void> ran = runProcessToSuccess("cmd", {"/c", "exit", "3"});
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error().message(), "exit status 3");

  Result<ProcessOutcome> echo = runProcess(
      "cmd.exe", {"/c", "echo", "to-stdout&", "echo", "to-stderr", "1>&2"}, ChildOutput::Capture);
  ASSERT_TRUE(echo) << echo.error().message();
  EXPECT_NE(echo->output.find("to-stdout"), std::string::npos) << echo->output;
  EXPECT_NE(echo->output.find("to-stderr"), std::string::npos) << echo->output;
}

// CreateProcess on its own would also look in the application's folder and the current folder;
// the test child lies in both here, so only a search along absolute entries misses it.
TEST(WindowsTools, ToolsAreNotFoundBesideTheApplicationOrInTheCurrentFolder) {
  const std::filesystem::path savedFolder = std::filesystem::current_path();
  std::filesystem::current_path(test::pathFromUtf8(test::testBinaryFolder()));
  for (const std::string searchPath : {"", ";", ".", ".;relative;", "norvane-missing-folder"}) {
    Result<ProcessOutcome> outcome =
        SystemToolRunner(searchPath).run("norvane-test-child", {"args"}, ChildOutput::Discard);
    ASSERT_FALSE(outcome) << "search path \"" << searchPath << "\" found the child";
    EXPECT_EQ(outcome.error().message(),
              "exec: \"norvane-test-child\": executable file not found in %PATH%");
  }
  std::filesystem::current_path(savedFolder);
}

TEST(WindowsTools, AFolderNamedLikeTheToolIsPassedOver) {
  test::TemporaryFolder decoy;
  std::filesystem::create_directories(decoy.path() / "norvane-test-child.exe");
  SystemToolRunner tools(test::utf8Path(decoy.path()) + ";" + test::testBinaryFolder());
  Result<ProcessOutcome> outcome = tools.run("norvane-test-child", {"mixed"}, ChildOutput::Discard);
  ASSERT_TRUE(outcome) << outcome.error().message();
  EXPECT_EQ(outcome->exitStatus, 3);
}

}  // namespace
}  // namespace norvane
