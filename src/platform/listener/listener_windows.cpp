#include <winsock2.h>

#include "platform/listener/listener.h"

namespace norvane {

void prepareListeningSocket(std::uintptr_t nativeSocket) {
  BOOL on = TRUE;
  (void)::setsockopt(static_cast<SOCKET>(nativeSocket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                     reinterpret_cast<const char*>(&on), sizeof on);
}

}  // namespace norvane
