#include "platform/system_error/system_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace norvane {
namespace {

TEST(SystemError, NamesTheCallTheSystemsTextAndTheNumber) {
  EXPECT_EQ(systemErrorText("Access is denied", 5), "Access is denied (error 5)");
  EXPECT_EQ(systemErrorText("", 12029), "error 12029");
  EXPECT_EQ(
      errnoError("open /x", ENOENT).message(),
      std::string("open /x: ") + std::strerror(ENOENT) + " (error " + std::to_string(ENOENT) + ")");
}

}  // namespace
}  // namespace norvane
