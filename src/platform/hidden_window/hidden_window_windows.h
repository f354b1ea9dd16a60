#pragma once

// A hidden top-level window with its own message loop on a thread of its own. Top-level, not
// message-only: only top-level windows hear what Windows broadcasts to every program, such as
// the end of the session and the machine's power changes.
#include <windows.h>

#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <thread>

#include "core/error.h"

namespace norvane {

class HiddenWindow {
 public:
  // Answers a message on the window's thread, or gives nothing to leave it to Windows.
  using Handler = std::function<std::optional<LRESULT>(UINT message, WPARAM, LPARAM)>;

  // Returns once the window exists; tests find it by its class name.
  static Result<std::unique_ptr<HiddenWindow>> create(const wchar_t* className, Handler handler);

  // Destroys the window and waits for its thread.
  ~HiddenWindow();
  HiddenWindow(const HiddenWindow&) = delete;
  HiddenWindow& operator=(const HiddenWindow&) = delete;

 private:
  explicit HiddenWindow(Handler handler) : handler_(std::move(handler)) {}
  void run(const wchar_t* className, std::promise<Result<void>>& created);
  static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

  const Handler handler_;
  HWND window_ = nullptr;
  std::thread thread_;
};

}  // namespace norvane
