#include <windows.h>

#include <cstdio>

#include "platform/termination/orderly_end.h"

namespace norvane {

// Not ExitProcess, which the C runtime's _Exit calls: that cuts the other threads off wherever
// they are and then tells every DLL that the process detaches, running their clean-up code
// under whatever those threads held. TerminateProcess ends it at once, as _Exit does on POSIX.
void endProcessNow(int status) {
  std::fflush(nullptr);
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
  std::abort();  // not reached: TerminateProcess on the own process does not return
}

}  // namespace norvane
