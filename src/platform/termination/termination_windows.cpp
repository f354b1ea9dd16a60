// Termination requests of a GUI-subsystem process: the end of the user's session and WM_CLOSE,
// heard on a hidden window. Windows may end the process as soon as WM_ENDSESSION returns, so the
// window answers it only once the orderly end is done.
#include <windows.h>

#include "platform/hidden_window/hidden_window_windows.h"
#include "platform/termination/termination.h"

namespace norvane {
namespace {

// Windows has no signal numbers; an end that cannot wait for the orderly end reports failure.
constexpr int kForcedEndStatus = 1;

class SessionEndWatch : public TerminationWatch {
 public:
  SessionEndWatch(std::function<void()> orderlyEnd, const TerminationWatchOptions& options)
      : end_(std::move(orderlyEnd), options.orderlyEndLimit, options.endProcess) {}

  Result<void> start() {
    Result<std::unique_ptr<HiddenWindowListener>> listener = HiddenWindowListener::listen(
        [this](UINT message, WPARAM wParam, LPARAM) { return answer(message, wParam); });
    if (!listener) return fail(listener.error());
    listener_ = std::move(*listener);
    return {};
  }

 private:
  std::optional<LRESULT> answer(UINT message, WPARAM wParam) {
    switch (message) {
      case WM_QUERYENDSESSION:
        return TRUE;
      case WM_ENDSESSION:
        if (wParam) {  // FALSE: the end of the session was called off
          end_.request(kForcedEndStatus);
          end_.waitUntilEnded();
        }
        return 0;
      case WM_CLOSE:
        end_.request(kForcedEndStatus);
        return 0;
    }
    return std::nullopt;
  }

  OrderlyEnd end_;
  std::unique_ptr<HiddenWindowListener> listener_;  // first to go: no message reaches end_ then
};

// Tray mode: the tray's window hears the end of the session, and there are no signals.
class NoWatch : public TerminationWatch {};

}  // namespace

Result<std::unique_ptr<TerminationWatch>> watchTerminationRequests(
    std::function<void()> orderlyEnd, TerminationWatchOptions options) {
  if (!options.sessionEnd) return std::unique_ptr<TerminationWatch>(std::make_unique<NoWatch>());
  auto watch = std::make_unique<SessionEndWatch>(std::move(orderlyEnd), options);
  if (Result<void> started = watch->start(); !started) return fail(started.error());
  return std::unique_ptr<TerminationWatch>(std::move(watch));
}

}  // namespace norvane
