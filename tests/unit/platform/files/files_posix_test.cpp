// Owner-only modes on POSIX.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>

#include "platform/files/files.h"
#include "support/test_support.h"

namespace norvane {
namespace {

mode_t modeOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

TEST(PrivateModes, CreatedFoldersAre0700AndExistingOnesKeepTheirMode) {
  test::TemporaryFolder root;
  chmod(root.path().c_str(), 0755);
  ASSERT_TRUE(createPrivateDirectory(root / "home/.norvane-vpn/"));
  EXPECT_EQ(modeOf(root / "home"), 0700u);
  EXPECT_EQ(modeOf(root / "home/.norvane-vpn"), 0700u);
  EXPECT_EQ(modeOf(test::utf8Path(root.path())), 0755u);
}

TEST(PrivateModes, WrittenFilesAre0600EvenWhenTheOldFileWasNot) {
  test::TemporaryFolder root;
  const std::string path = root / "device.token";
  std::ofstream(path) << "old";
  chmod(path.c_str(), 0644);
  ASSERT_TRUE(writePrivateFile(path, "new\n"));
  EXPECT_EQ(modeOf(path), 0600u);
  EXPECT_EQ(readWholeFile(path), "new\n");
}

}  // namespace
}  // namespace norvane
