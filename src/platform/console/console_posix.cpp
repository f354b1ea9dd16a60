#include <fcntl.h>
#include <unistd.h>

#include "platform/console/console.h"

namespace norvane {

bool standardErrorWritable() {
  const int flags = fcntl(STDERR_FILENO, F_GETFL);
  if (flags < 0) return false;  // closed
  const int access = flags & O_ACCMODE;
  return access == O_WRONLY || access == O_RDWR;
}

}  // namespace norvane
