// Whether standard error takes writes, checked by putting other files on descriptor 2.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/console/console.h"

namespace norvane {
namespace {

TEST(StandardError, WritableOnlyWhenOpenForWriting) {
  const int saved = dup(STDERR_FILENO);
  ASSERT_GE(saved, 0);
  struct Case {
    const char* what;
    int openFlags;  // -1: descriptor 2 closed
    bool writable;
  };
  for (const Case& c : {Case{"closed", -1, false}, Case{"read-only", O_RDONLY, false},
                        Case{"write-only", O_WRONLY, true}, Case{"read-write", O_RDWR, true}}) {
    close(STDERR_FILENO);
    if (c.openFlags >= 0) {
      const int fd = open("/dev/null", c.openFlags);
      ASSERT_GE(fd, 0);
      if (fd != STDERR_FILENO) {
        dup2(fd, STDERR_FILENO);
        close(fd);
      }
    }
    const bool writable = standardErrorWritable();
    dup2(saved, STDERR_FILENO);
    EXPECT_EQ(writable, c.writable) << c.what;
  }
  close(saved);
}

}  // namespace
}  // namespace norvane
