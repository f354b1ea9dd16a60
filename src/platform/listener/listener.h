#pragma once

#include <cstdint>

namespace norvane {

// Sets what a listening TCP socket needs before it binds. Windows lets another program bind a
// port in use unless it is taken exclusively; elsewhere a restarted client must be able to
// listen again while connections of its last run linger. Failures leave the defaults.
void prepareListeningSocket(std::uintptr_t nativeSocket);

}  // namespace norvane
