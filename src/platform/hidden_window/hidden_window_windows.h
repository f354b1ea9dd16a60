#pragma once

// The process's hidden top-level window, with its own message loop on a thread of its own.
// Top-level, not message-only: only top-level windows hear what Windows broadcasts to every
// program, such as the end of the session and the machine's power changes. Every facility that
// listens for those shares the one window: under Wine a thread with a window costs about a
// megabyte of private memory, for its connection to the X server.
#include <windows.h>

#include <functional>
#include <memory>
#include <optional>

#include "core/error.h"

namespace norvane {

class HiddenWindow;

// Hears the messages of the hidden window for as long as it lives. The first listener creates
// the window, the last one to go destroys it.
class HiddenWindowListener {
 public:
  // Answers a message on the window's thread, or gives nothing to leave it to the other
  // listeners and then to Windows.
  using Handler = std::function<std::optional<LRESULT>(UINT message, WPARAM, LPARAM)>;

  // Returns once the window exists and the handler hears its messages; tests find the window
  // by its class name, kHiddenWindowClass.
  static Result<std::unique_ptr<HiddenWindowListener>> listen(Handler handler);

  // Once it returns the handler no longer runs; it waits for a message the handler is answering.
  ~HiddenWindowListener();
  HiddenWindowListener(const HiddenWindowListener&) = delete;
  HiddenWindowListener& operator=(const HiddenWindowListener&) = delete;

 private:
  HiddenWindowListener(std::shared_ptr<HiddenWindow> window, Handler handler);

  std::shared_ptr<HiddenWindow> window_;
  const Handler handler_;
};

inline constexpr wchar_t kHiddenWindowClass[] = L"NorvaneVpnHiddenWindow";

}  // namespace norvane
