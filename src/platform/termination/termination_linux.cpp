// Termination requests from signals, read through a signal descriptor on a thread of the watch,
// so that nothing runs in a signal handler.
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <thread>

#include "platform/start_thread.h"
#include "platform/system_error/system_error.h"
#include "platform/termination/termination.h"

namespace norvane {
namespace {

class SignalWatch : public TerminationWatch {
 public:
  SignalWatch(int signals, int stop, std::function<void()> orderlyEnd,
              const TerminationWatchOptions& options)
      : signals_(signals),
        stop_(stop),
        end_(std::move(orderlyEnd), options.orderlyEndLimit, options.endProcess),
        thread_(startThread([this] { run(); })) {}

  ~SignalWatch() override {
    const std::uint64_t one = 1;
    (void)!write(stop_, &one, sizeof one);
    thread_.join();
    close(signals_);
    close(stop_);
  }

 private:
  void run() {
    for (;;) {
      pollfd fds[] = {{signals_, POLLIN, 0}, {stop_, POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents) return;
      signalfd_siginfo info{};
      if (read(signals_, &info, sizeof info) == sizeof info) {
        end_.request(128 + static_cast<int>(info.ssi_signo));
      }
    }
  }

  const int signals_;
  const int stop_;
  OrderlyEnd end_;
  std::thread thread_;
};

}  // namespace

Result<std::unique_ptr<TerminationWatch>> watchTerminationRequests(
    std::function<void()> orderlyEnd, TerminationWatchOptions options) {
  sigset_t requests;
  sigemptyset(&requests);
  sigaddset(&requests, SIGTERM);
  sigaddset(&requests, SIGINT);
  if (int code = pthread_sigmask(SIG_BLOCK, &requests, nullptr)) {
    return fail(errnoError("pthread_sigmask", code));
  }
  const int signals = signalfd(-1, &requests, SFD_CLOEXEC);
  if (signals < 0) return fail(errnoError("signalfd", errno));
  const int stop = eventfd(0, EFD_CLOEXEC);
  if (stop < 0) {
    Error error = errnoError("eventfd", errno);
    close(signals);
    return fail(error);
  }
  return std::unique_ptr<TerminationWatch>(
      std::make_unique<SignalWatch>(signals, stop, std::move(orderlyEnd), options));
}

}  // namespace norvane
