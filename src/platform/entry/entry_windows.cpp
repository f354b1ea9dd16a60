#include <windows.h>

#include <shellapi.h>

#include "platform/dll_search/dll_search.h"
#include "platform/entry/entry.h"
#include "platform/memory/memory.h"
#include "platform/windows_text.h"

// The GUI-subsystem entry point: the command line comes from Windows as UTF-16.
int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // The main thread's start leaves its stack written as every thread's does.
  norvane::releaseUnusedStack();
  // Before anything loads a library by name. It fails only on systems older than the ones the
  // client supports, where carrying on with the default search is all that is left.
  norvane::restrictDllSearch();
  int argc = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::vector<std::string> argv;
  for (int i = 0; wide && i < argc; ++i) argv.push_back(norvane::toUtf8(wide[i]));
  LocalFree(wide);
  return norvane::runClient(argv);
}
