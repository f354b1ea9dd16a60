#include "platform/hidden_window/hidden_window_windows.h"

#include <future>
#include <string>

#include "platform/system_error/system_error.h"

namespace norvane {
namespace {

// Ends the loop. Not WM_CLOSE: that one comes from outside too ("taskkill" sends it).
constexpr UINT kDestroy = WM_APP + 1;

}  // namespace

Result<std::unique_ptr<HiddenWindow>> HiddenWindow::create(const wchar_t* className,
                                                           Handler handler) {
  std::unique_ptr<HiddenWindow> window(new HiddenWindow(std::move(handler)));
  std::promise<Result<void>> created;
  std::future<Result<void>> outcome = created.get_future();
  window->thread_ =
      std::thread([&window = *window, className, &created] { window.run(className, created); });
  if (Result<void> made = outcome.get(); !made) return fail(made.error());
  return window;
}

HiddenWindow::~HiddenWindow() {
  // Without a window the thread has ended by itself.
  if (window_) PostMessageW(window_, kDestroy, 0, 0);
  thread_.join();
}

void HiddenWindow::run(const wchar_t* className, std::promise<Result<void>>& created) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &HiddenWindow::windowProc;
  wc.hInstance = instance;
  wc.lpszClassName = className;
  // A second window of the class finds it registered already.
  RegisterClassExW(&wc);
  window_ = CreateWindowExW(0, className, L"Norvane VPN", WS_OVERLAPPED, 0, 0, 0, 0, nullptr,
                            nullptr, instance, this);
  if (!window_) {
    created.set_value(fail(windowsError("CreateWindowEx", GetLastError())));
    return;
  }
  created.set_value({});
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
}

LRESULT CALLBACK HiddenWindow::windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* self =
        static_cast<HiddenWindow*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<HiddenWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (!self) return DefWindowProcW(window, message, wParam, lParam);
  switch (message) {
    case kDestroy:
      DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
  }
  if (std::optional<LRESULT> answer = self->handler_(message, wParam, lParam)) return *answer;
  // Left alone, WM_CLOSE would destroy the window and nobody would hear the session end.
  if (message == WM_CLOSE) return 0;
  return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace norvane
