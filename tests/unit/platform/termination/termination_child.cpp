// A process that watches for termination requests, for the signal tests. Arguments: what its
// orderly end does ("return" at once, or "hang" for ever) and the limit in milliseconds. It
// writes "watching" once the watch runs and "ending" when its orderly end starts.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/termination/termination.h"

namespace {

void say(const char* line) {
  std::printf("%s\n", line);
  std::fflush(stdout);
}

[[noreturn]] void sleepForEver() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const bool hang = std::string(argv[1]) == "hang";
  norvane::TerminationWatchOptions options;
  options.orderlyEndLimit = std::chrono::milliseconds(std::stoi(argv[2]));
  auto watch = norvane::watchTerminationRequests(
      [hang] {
        say("ending");
        if (hang) sleepForEver();
      },
      options);
  if (!watch) {
    std::fprintf(stderr, "%s\n", watch.error().message().c_str());
    return 3;
  }
  // Started after the watch, as the client's tasks are: the signals must not end it.
  std::thread(sleepForEver).detach();
  say("watching");
  sleepForEver();
}
