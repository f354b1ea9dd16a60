#include "platform/hidden_window/hidden_window_windows.h"

#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/start_thread.h"
#include "platform/system_error/system_error.h"

namespace norvane {
namespace {

// Ends the loop. Not WM_CLOSE: that one comes from outside too ("taskkill" sends it).
constexpr UINT kDestroy = WM_APP + 1;
// Add and remove a listener's handler, sent so that they happen on the window's thread,
// between two messages.
constexpr UINT kAttach = WM_APP + 2;
constexpr UINT kDetach = WM_APP + 3;

using Handler = HiddenWindowListener::Handler;

}  // namespace

class HiddenWindow {
 public:
  // The window of the process, made when it has none.
  static Result<std::shared_ptr<HiddenWindow>> shared() {
    static std::mutex mutex;
    static std::weak_ptr<HiddenWindow> current;
    std::lock_guard lock(mutex);
    if (std::shared_ptr<HiddenWindow> window = current.lock()) return window;
    std::shared_ptr<HiddenWindow> window(new HiddenWindow);
    std::promise<Result<void>> created;
    std::future<Result<void>> outcome = created.get_future();
    window->thread_ = startThread([&window = *window, &created] { window.run(created); });
    if (Result<void> made = outcome.get(); !made) return fail(made.error());
    current = window;
    return window;
  }

  // Destroys the window and waits for its thread.
  ~HiddenWindow() {
    // Without a window the thread has ended by itself.
    if (window_) PostMessageW(window_, kDestroy, 0, 0);
    thread_.join();
  }
  HiddenWindow(const HiddenWindow&) = delete;
  HiddenWindow& operator=(const HiddenWindow&) = delete;

  void attach(const Handler& handler) {
    SendMessageW(window_, kAttach, 0, reinterpret_cast<LPARAM>(&handler));
  }
  void detach(const Handler& handler) {
    SendMessageW(window_, kDetach, 0, reinterpret_cast<LPARAM>(&handler));
  }

 private:
  HiddenWindow() = default;

  void run(std::promise<Result<void>>& created) {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &HiddenWindow::windowProc;
    wc.hInstance = instance;
    wc.lpszClassName = kHiddenWindowClass;
    // A window made after an earlier one was destroyed finds the class registered already.
    RegisterClassExW(&wc);
    window_ = CreateWindowExW(0, kHiddenWindowClass, L"Norvane VPN", WS_OVERLAPPED, 0, 0, 0, 0,
                              nullptr, nullptr, instance, this);
    if (!window_) {
      created.set_value(fail(windowsError("CreateWindowEx", GetLastError())));
      return;
    }
    created.set_value({});
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  }

  static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
      auto* self =
          static_cast<HiddenWindow*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<HiddenWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!self) return DefWindowProcW(window, message, wParam, lParam);
    switch (message) {
      case kAttach:
        self->handlers_.push_back(reinterpret_cast<const Handler*>(lParam));
        return 0;
      case kDetach:
        std::erase(self->handlers_, reinterpret_cast<const Handler*>(lParam));
        return 0;
      case kDestroy:
        DestroyWindow(window);
        return 0;
      case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    }
    for (const Handler* handler : self->handlers_) {
      if (std::optional<LRESULT> answer = (*handler)(message, wParam, lParam)) return *answer;
    }
    // Left alone, WM_CLOSE would destroy the window and nobody would hear the session end.
    if (message == WM_CLOSE) return 0;
    return DefWindowProcW(window, message, wParam, lParam);
  }

  std::vector<const Handler*> handlers_;  // only on the window's thread
  HWND window_ = nullptr;
  std::thread thread_;
};

Result<std::unique_ptr<HiddenWindowListener>> HiddenWindowListener::listen(Handler handler) {
  Result<std::shared_ptr<HiddenWindow>> window = HiddenWindow::shared();
  if (!window) return fail(window.error());
  return std::unique_ptr<HiddenWindowListener>(
      new HiddenWindowListener(std::move(*window), std::move(handler)));
}

HiddenWindowListener::HiddenWindowListener(std::shared_ptr<HiddenWindow> window, Handler handler)
    : window_(std::move(window)), handler_(std::move(handler)) {
  window_->attach(handler_);
}

HiddenWindowListener::~HiddenWindowListener() { window_->detach(handler_); }

}  // namespace norvane
