#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "core/error.h"
#include "platform/termination/orderly_end.h"

namespace norvane {

struct TerminationWatchOptions {
  // Windows: answer the end of the user's session on the process's hidden window, which the
  // machine-event watch shares. Tray mode turns this off, because the tray's window already
  // runs its exit callback then.
  bool sessionEnd = true;
  std::chrono::milliseconds orderlyEndLimit = kOrderlyEndLimit;
  OrderlyEnd::EndProcess endProcess = endProcessNow;  // tests record the status instead
};

// Watches for requests to end the process from outside, for as long as the object lives. Every
// request goes to one OrderlyEnd (see there for the first and the second request):
// - Linux: SIGTERM and SIGINT, read on a thread of the watch; a second one ends the process
//   with 128 + its number.
// - Windows: a GUI-subsystem process gets no console control events. With sessionEnd, a hidden
//   top-level window allows the end of the session, and when it ends holds Windows off until
//   the orderly end is done (within the limit). WM_CLOSE, which "taskkill" without /F sends,
//   is a request too, as it is for the tray's window.
class TerminationWatch {
 public:
  virtual ~TerminationWatch() = default;
};

// Linux: call it before any other thread starts. It blocks both signals in the calling thread,
// so that every thread started later inherits the mask and the signals reach only the watch;
// they stay blocked after the watch ends. One watch per process.
Result<std::unique_ptr<TerminationWatch>> watchTerminationRequests(
    std::function<void()> orderlyEnd, TerminationWatchOptions options = {});

}  // namespace norvane
