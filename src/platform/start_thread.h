#pragma once

// Every thread of the client starts here.
#include <thread>
#include <utility>

#include "platform/memory/memory.h"

namespace norvane {

// Runs `body` on a new thread that first hands back what its start left on its stack (see
// releaseUnusedStack). Throws std::system_error when no thread can be started, as std::thread
// does.
template <class Body>
std::thread startThread(Body body) {
  return std::thread([body = std::move(body)]() mutable {
    releaseUnusedStack();
    body();
  });
}

}  // namespace norvane
