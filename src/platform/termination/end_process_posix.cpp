#include <cstdio>
#include <cstdlib>

#include "platform/termination/orderly_end.h"

namespace norvane {

void endProcessNow(int status) {
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace norvane
