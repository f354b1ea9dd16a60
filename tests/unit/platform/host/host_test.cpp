#include "platform/host/host.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace norvane {
namespace {

TEST(Host, EnvironmentVariableTellsUnsetFromEmpty) {
  {
    test::ScopedEnvironment value("NORVANE_TEST_VARIABLE", std::nullopt);
    EXPECT_EQ(environmentVariable("NORVANE_TEST_VARIABLE"), std::nullopt);
  }
  {
    test::ScopedEnvironment value("NORVANE_TEST_VARIABLE", "");
    EXPECT_EQ(environmentVariable("NORVANE_TEST_VARIABLE"), "");
  }
  const std::string text = "C:\\Users\\Zo\xC3\xAB \xE6\x97\xA5" + std::string(400, 'x');
  test::ScopedEnvironment value("NORVANE_TEST_VARIABLE", text);
  EXPECT_EQ(environmentVariable("NORVANE_TEST_VARIABLE"), text);
}

TEST(Host, ExecutablePathNamesThisTestBinary) {
  Result<std::string> path = executablePath();
  ASSERT_TRUE(path) << path.error().message();
  const std::filesystem::path self = test::pathFromUtf8(*path);
  EXPECT_TRUE(self.is_absolute()) << *path;
  EXPECT_EQ(self.stem(), "platform_tests") << *path;
  EXPECT_TRUE(std::filesystem::is_regular_file(self)) << *path;
}

TEST(Host, HostNameHasNoDomain) {
  std::optional<std::string> name = hostName();
  ASSERT_TRUE(name);
  EXPECT_FALSE(name->empty());
  EXPECT_EQ(name->find('.'), std::string::npos) << *name;
}

}  // namespace
}  // namespace norvane
