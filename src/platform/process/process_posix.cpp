#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "platform/process/process.h"
#include "platform/process/tool_search.h"
#include "platform/start_thread.h"
#include "platform/system_error/system_error.h"

extern char** environ;

namespace norvane {
namespace {

bool isExecutableFile(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The open file descriptors of one child: standard input from the null device, standard output
// and error either into one pipe or to the null device.
class SpawnActions {
 public:
  SpawnActions() { posix_spawn_file_actions_init(&actions_); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;

  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

// The child starts with no signal blocked: the client blocks the termination signals in its
// own threads so that one thread reads them, and a tool must not inherit that and become deaf
// to them.
class SpawnAttributes {
 public:
  SpawnAttributes() {
    posix_spawnattr_init(&attributes_);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes_, &none);
    posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK);
  }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attributes_); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;

  const posix_spawnattr_t* get() const { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
};

Error spawnError(const std::string& what, int code) {
  return errnoError("exec: \"" + what + "\"", code);
}

// Starts the tool; with captureFd set, the child writes both output streams into it.
Result<pid_t> spawnTool(const std::string& tool, const std::vector<std::string>& args,
                        const std::string& searchPath, std::optional<int> captureFd) {
  Result<std::string> path = findTool(tool, searchPath, kPosixToolSearch, isExecutableFile);
  if (!path) return fail(path.error());

  SpawnActions actions;
  posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (captureFd) {
    posix_spawn_file_actions_adddup2(actions.get(), *captureFd, STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addopen(actions.get(), STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_adddup2(actions.get(), STDOUT_FILENO, STDERR_FILENO);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path->c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  SpawnAttributes attributes;
  pid_t pid = 0;
  if (int code =
          posix_spawn(&pid, path->c_str(), actions.get(), attributes.get(), argv.data(), environ)) {
    return fail(spawnError(*path, code));
  }
  return pid;
}

// The exit status of the child; a child ended by a signal gets 128 plus the signal number, as
// shells report it.
int waitForExit(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

Result<ProcessOutcome> SystemToolRunner::run(const std::string& tool,
                                             const std::vector<std::string>& args,
                                             ChildOutput output) {
  if (output == ChildOutput::Discard) {
    Result<pid_t> pid = spawnTool(tool, args, searchPath(), std::nullopt);
    if (!pid) return fail(pid.error());
    return ProcessOutcome{waitForExit(*pid), {}};
  }

  // Close-on-exec keeps the pipe out of children that other threads start meanwhile; the
  // child's own copy on descriptors 1 and 2 is made by dup2 and survives the exec.
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return fail(errnoError("pipe", errno));
  Result<pid_t> pid = spawnTool(tool, args, searchPath(), pipeFds[1]);
  close(pipeFds[1]);
  if (!pid) {
    close(pipeFds[0]);
    return fail(pid.error());
  }
  ProcessOutcome outcome;
  char buffer[4096];
  for (;;) {
    ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
    if (n > 0) {
      outcome.output.append(buffer, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(pipeFds[0]);
  outcome.exitStatus = waitForExit(*pid);
  return outcome;
}

Result<void> SystemToolRunner::start(const std::string& tool,
                                     const std::vector<std::string>& args) {
  Result<pid_t> pid = spawnTool(tool, args, searchPath(), std::nullopt);
  if (!pid) return fail(pid.error());
  // A detached thread collects the exit status so that the child leaves no zombie behind.
  startThread([child = *pid] { waitForExit(child); }).detach();
  return {};
}

}  // namespace norvane
