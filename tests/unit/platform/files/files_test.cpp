#include "platform/files/files.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "support/test_support.h"

namespace norvane {
namespace {

std::set<std::string> entriesOf(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.insert(test::utf8Path(entry.path().filename()));
  }
  return names;
}

TEST(PrivateFolder, CreatesMissingParentsAndAcceptsAnExistingFolder) {
  test::TemporaryFolder root;
  const std::string nested = joinPath(joinPath(root / "a", "b"), "Zo\xC3\xAB \xE6\x97\xA5");
  ASSERT_TRUE(createPrivateDirectory(nested));
  EXPECT_TRUE(std::filesystem::is_directory(test::pathFromUtf8(nested)));
  EXPECT_TRUE(createPrivateDirectory(nested));
  EXPECT_TRUE(createPrivateDirectory(root / "a"));
}

TEST(PrivateFolder, FailsForAnEmptyPathOrWhereAFileStandsInTheWay) {
  EXPECT_FALSE(createPrivateDirectory(""));
  test::TemporaryFolder root;
  std::ofstream(test::pathFromUtf8(root / "file")) << "x";
  EXPECT_FALSE(createPrivateDirectory(root / "file"));
  EXPECT_FALSE(createPrivateDirectory(joinPath(root / "file", "below")));
}

TEST(PrivateFile, ReplacesTheContentAndLeavesNoTemporaryFile) {
  test::TemporaryFolder root;
  const std::string path = root / "wg.key";
  const std::string binary("line\r\n\0tail", 11);
  ASSERT_TRUE(writePrivateFile(path, "a much longer first content\n"));
  ASSERT_TRUE(writePrivateFile(path, binary));
  EXPECT_EQ(readWholeFile(path), binary);
  ASSERT_TRUE(writePrivateFile(path, ""));
  EXPECT_EQ(readWholeFile(path), "");
  EXPECT_EQ(entriesOf(root.path()), std::set<std::string>{"wg.key"});
}

TEST(PrivateFile, AFailedWriteLeavesNothingBehind) {
  test::TemporaryFolder root;
  EXPECT_FALSE(writePrivateFile(joinPath(root / "missing", "wg.key"), "x"));
  // A folder cannot be replaced by a file: the rename fails after the temporary file exists.
  ASSERT_TRUE(createPrivateDirectory(root / "device.token"));
  EXPECT_FALSE(writePrivateFile(root / "device.token", "x"));
  EXPECT_EQ(entriesOf(root.path()), std::set<std::string>{"device.token"});
}

TEST(PrivateFile, UnicodeNamesAndMissingFiles) {
  test::TemporaryFolder root;
  const std::string path = root / "t\xC3\xB6ken \xE2\x80\x94.txt";
  ASSERT_TRUE(writePrivateFile(path, "token\n"));
  EXPECT_TRUE(std::filesystem::exists(test::pathFromUtf8(path)));
  EXPECT_EQ(readWholeFile(path), "token\n");

  ASSERT_TRUE(removeFile(path));
  EXPECT_EQ(readWholeFile(path), std::nullopt);
  Result<void> again = removeFile(path);
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().message().find("remove"), std::string::npos) << again.error().message();
  EXPECT_EQ(readWholeFile(root / "never-written"), std::nullopt);
}

}  // namespace
}  // namespace norvane
