// Termination requests from signals, in a child process that runs the watch: the first SIGTERM
// or SIGINT starts the orderly end, the process then ends with status 0, and a second signal
// (or an orderly end past its limit) ends it at once with 128 + the signal's number.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace norvane {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The child, with its standard output on a pipe; killed and reaped if a test leaves it behind.
class WatchingChild {
 public:
  WatchingChild(const std::string& orderlyEnd, std::chrono::milliseconds limit) {
    const std::string program =
        std::filesystem::read_symlink("/proc/self/exe").parent_path() / "norvane-termination-child";
    int fds[2];
    EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    const std::string limitText = std::to_string(limit.count());
    std::vector<char*> argv = {const_cast<char*>(program.c_str()),
                               const_cast<char*>(orderlyEnd.c_str()),
                               const_cast<char*>(limitText.c_str()), nullptr};
    EXPECT_EQ(posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    output_ = fds[0];
  }

  ~WatchingChild() {
    if (pid_ > 0 && !status_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(output_);
  }

  // The next line the child writes, or nothing if none comes in time.
  std::optional<std::string> readLine(Clock::duration timeout = 10s) {
    const Clock::time_point deadline = Clock::now() + timeout;
    for (;;) {
      if (size_t end = buffer_.find('\n'); end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      pollfd fd{output_, POLLIN, 0};
      if (left <= 0ms || poll(&fd, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char chunk[256];
      const ssize_t n = read(output_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }

  void signal(int number) { kill(pid_, number); }

  // How the child ended: its exit status, or -1 for another end (a signal's default action).
  std::optional<int> waitForEnd(Clock::duration timeout = 10s) {
    for (const Clock::time_point deadline = Clock::now() + timeout; Clock::now() < deadline;
         std::this_thread::sleep_for(10ms)) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return status_;
      }
    }
    return std::nullopt;
  }

 private:
  pid_t pid_ = -1;
  int output_ = -1;
  std::string buffer_;
  std::optional<int> status_;
};

struct SignalCase {
  const char* name;
  std::vector<int> signals;  // the second, if any, comes once the orderly end has started
  const char* orderlyEnd;
  std::chrono::milliseconds limit;
  int status;
  Clock::duration atLeast;  // from the first signal to the end
};

TEST(TerminationSignals, OneWayToEndForEachRequest) {
  const SignalCase cases[] = {
      {"SIGTERM, orderly end returns", {SIGTERM}, "return", 60s, 0, 0s},
      {"SIGINT, orderly end returns", {SIGINT}, "return", 60s, 0, 0s},
      {"second SIGTERM during the orderly end", {SIGTERM, SIGTERM}, "hang", 60s, 143, 0s},
      {"SIGINT, then SIGTERM", {SIGINT, SIGTERM}, "hang", 60s, 143, 0s},
      {"SIGTERM, orderly end past the limit", {SIGTERM}, "hang", 300ms, 143, 300ms},
      {"SIGINT, orderly end past the limit", {SIGINT}, "hang", 300ms, 130, 300ms},
  };
  for (const SignalCase& c : cases) {
    SCOPED_TRACE(c.name);
    WatchingChild child(c.orderlyEnd, c.limit);
    ASSERT_EQ(child.readLine(), "watching");
    const Clock::time_point first = Clock::now();
    child.signal(c.signals[0]);
    ASSERT_EQ(child.readLine(), "ending");
    if (c.signals.size() > 1) child.signal(c.signals[1]);
    // The child's other thread never takes a signal's default action: it ends by exiting.
    EXPECT_EQ(child.waitForEnd(), c.status);
    const Clock::duration took = Clock::now() - first;
    EXPECT_GE(took, c.atLeast);
    EXPECT_LT(took, 5s) << "a second request and the limit end the process at once";
    EXPECT_EQ(child.readLine(1s), std::nullopt) << "the orderly end runs once";
  }
}

}  // namespace
}  // namespace norvane
