// Sends one window message to the top-level window of a class, as Windows does when the machine
// wakes or the session ends, for the tests under Wine:
//   post_message <window class> <message> <wParam>
// Waits up to a minute for the window and up to 30 seconds for its answer; ends with 0 once it has
// been answered, 1 when there is no such window, 2 for a malformed command line.
#include <windows.h>

#include <cwchar>

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) return 2;
  const UINT message = static_cast<UINT>(std::wcstoul(argv[2], nullptr, 0));
  const WPARAM wParam = static_cast<WPARAM>(std::wcstoul(argv[3], nullptr, 0));
  HWND window = nullptr;
  for (int attempt = 0; attempt < 600 && !window; ++attempt) {
    window = FindWindowW(argv[1], nullptr);
    if (!window) Sleep(100);
  }
  if (!window) return 1;
  DWORD_PTR answer = 0;
  SendMessageTimeoutW(window, message, wParam, 0, SMTO_NORMAL, 30000, &answer);
  return 0;
}
