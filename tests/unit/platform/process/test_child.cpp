// A child process for the process tests. The first argument picks what it does:
//   args A B ...      writes each following argument and a NUL byte to standard output
//   mixed             writes to standard output and standard error in turn, then exits with 3
//   pid-then-sleep F  writes its process id to file F, then sleeps one second
// On Windows the arguments are parsed from the raw command line with CommandLineToArgvW, so the
// round trip checks our quoting against the parser the system tools use.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include "platform/windows_text.h"
#else
#include <unistd.h>
#endif

namespace {

std::vector<std::string> arguments(int argc, char** argv) {
#ifdef _WIN32
  (void)argc;
  (void)argv;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> result;
  for (int i = 0; i < count; ++i) result.push_back(norvane::toUtf8(wide[i]));
  LocalFree(wide);
  return result;
#else
  return std::vector<std::string>(argv, argv + argc);
#endif
}

long processId() {
#ifdef _WIN32
  return static_cast<long>(GetCurrentProcessId());
#else
  return static_cast<long>(getpid());
#endif
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
  const std::vector<std::string> args = arguments(argc, argv);
  const std::string mode = args.size() > 1 ? args[1] : "";
  if (mode == "args") {
    for (size_t i = 2; i < args.size(); ++i)
      std::fwrite(args[i].c_str(), 1, args[i].size() + 1, stdout);
    return 0;
  }
  if (mode == "mixed") {
    std::fputs("out 1\n", stdout);
    std::fflush(stdout);
    std::fputs("err 1\n", stderr);
    std::fflush(stderr);
    std::fputs("out 2\n", stdout);
    return 3;
  }
  if (mode == "pid-then-sleep" && args.size() > 2) {
    std::ofstream(args[2]) << processId() << "\n";
    std::this_thread::sleep_for(std::chrono::seconds(1));
    return 0;
  }
  return 64;
}
