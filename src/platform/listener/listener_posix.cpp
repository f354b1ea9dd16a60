#include <sys/socket.h>

#include "platform/listener/listener.h"

namespace norvane {

void prepareListeningSocket(std::uintptr_t nativeSocket) {
  int on = 1;
  (void)::setsockopt(static_cast<int>(nativeSocket), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
}

}  // namespace norvane
