#include "core/log.h"

#include <gtest/gtest.h>

namespace norvane {
namespace {

TEST(LogLine, PrefixIsDateAndTimeWithZeroPadding) {
  std::tm t{};
  t.tm_year = 2006 - 1900;
  t.tm_mon = 0;
  t.tm_mday = 2;
  t.tm_hour = 15;
  t.tm_min = 4;
  t.tm_sec = 5;
  EXPECT_EQ(formatLogLine(t, "VPN stream disconnected: EOF"),
            "2006/01/02 15:04:05 VPN stream disconnected: EOF\n");
  t.tm_year = 2026 - 1900;
  t.tm_mon = 11;
  t.tm_mday = 31;
  t.tm_hour = 0;
  t.tm_min = 0;
  t.tm_sec = 9;
  EXPECT_EQ(formatLogLine(t, ""), "2026/12/31 00:00:09 \n");
}

}  // namespace
}  // namespace norvane
