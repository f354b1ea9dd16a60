// The Windows notification-area icon with its popup menu, on a hidden window of its own.
#include <windows.h>

#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <utility>

#include "platform/start_thread.h"
#include "platform/tray/tray_facility.h"
#include "platform/tray/tray_windows.h"
#include "platform/windows_text.h"

namespace norvane {

namespace {

constexpr UINT kTrayMessage = WM_APP + 1;  // notifications from the icon
constexpr UINT kMenuChanged = WM_APP + 2;  // an item record changed; refresh the menu
constexpr UINT kIconChanged = WM_APP + 3;  // the icon image or tooltip changed
constexpr UINT kStartTicks = WM_APP + 4;   // runEvery was called; start its timer
constexpr UINT_PTR kTickTimer = 1;
constexpr UINT kFirstItemId = 1000;
const wchar_t kWindowClass[] = L"NorvaneVpnTrayWindow";

class WindowsTray;

class WindowsTrayItem : public TrayMenuItem {
 public:
  WindowsTrayItem(WindowsTray& tray, UINT id, std::string title, bool checkbox, bool checked)
      : tray_(tray), id_(id), title_(std::move(title)), checkbox_(checkbox), checked_(checked) {}

  void setTitle(const std::string& title) override;
  bool checked() const override;
  void setChecked(bool checked) override;
  void disable() override;
  void update() override;

  UINT id() const { return id_; }

 private:
  friend class WindowsTray;
  WindowsTray& tray_;
  const UINT id_;
  std::string title_;
  const bool checkbox_;
  bool checked_;
  bool disabled_ = false;
};

class WindowsTray : public TrayFacility {
 public:
  explicit WindowsTray(NotifyIconCall notify) : notify_(std::move(notify)) {}

  void run(std::function<void()> onReady, std::function<void()> onExit) override {
    {
      std::lock_guard lock(mutex_);
      onReady_ = std::move(onReady);
      onExit_ = std::move(onExit);
    }
    taskbarCreated_ = RegisterWindowMessageW(L"TaskbarCreated");
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &WindowsTray::windowProc;
    wc.hInstance = instance;
    wc.lpszClassName = kWindowClass;
    RegisterClassExW(&wc);
    // A hidden top-level window rather than a message-only one: only top-level windows hear
    // the broadcast that Explorer sends when it restarts.
    window_ = CreateWindowExW(0, kWindowClass, L"Norvane VPN", WS_OVERLAPPED, 0, 0, 0, 0, nullptr,
                              nullptr, instance, this);
    menu_ = CreatePopupMenu();
    if (window_) addIcon();
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    {
      std::lock_guard lock(mutex_);
      ended_ = true;
    }
    clicked_.notify_all();
  }

  void setResumeHandler(std::function<void()> onResume) override {
    std::lock_guard lock(mutex_);
    onResume_ = std::move(onResume);
  }

  void setIcon(const std::vector<unsigned char>& ico) override {
    HICON icon = iconFromIco(ico);
    {
      std::lock_guard lock(mutex_);
      if (icon_) DestroyIcon(icon_);
      icon_ = icon;
    }
    PostMessageW(window_, kIconChanged, 0, 0);
  }

  void setTooltip(const std::string& tooltip) override {
    {
      std::lock_guard lock(mutex_);
      tooltip_ = toUtf16(tooltip);
    }
    PostMessageW(window_, kIconChanged, 0, 0);
  }

  std::shared_ptr<TrayMenuItem> addItem(const std::string& title, const std::string&) override {
    return add(title, false, false);
  }

  std::shared_ptr<TrayMenuItem> addCheckboxItem(const std::string& title, const std::string&,
                                                bool checked) override {
    return add(title, true, checked);
  }

  void addSeparator() override {
    {
      std::lock_guard lock(mutex_);
      entries_.push_back(nullptr);
    }
    itemChanged();
  }

  void runEvery(std::chrono::milliseconds period, std::function<void()> tick) override {
    {
      std::lock_guard lock(mutex_);
      tick_ = std::move(tick);
      tickPeriod_ = period;
    }
    // A timer belongs to the thread of its window.
    PostMessageW(window_, kStartTicks, 0, 0);
  }

  std::optional<size_t> waitForClick(
      const std::vector<std::shared_ptr<TrayMenuItem>>& items) override {
    std::unique_lock lock(mutex_);
    waiting_ = true;
    clickedId_ = 0;
    clicked_.wait(lock, [this] { return clickedId_ != 0 || ended_; });
    waiting_ = false;
    if (ended_) return std::nullopt;
    for (size_t i = 0; i < items.size(); ++i) {
      auto* item = static_cast<WindowsTrayItem*>(items[i].get());
      if (item && item->id() == clickedId_) return i;
    }
    return std::nullopt;
  }

  void quit() override {
    removeIcon();
    runExitOnce();
    PostMessageW(window_, WM_CLOSE, 0, 0);
  }

 private:
  friend class WindowsTrayItem;

  // Item records changed, from any thread: the window's thread rebuilds the menu from them.
  void itemChanged() { PostMessageW(window_, kMenuChanged, 0, 0); }

  std::shared_ptr<TrayMenuItem> add(const std::string& title, bool checkbox, bool checked) {
    std::shared_ptr<WindowsTrayItem> item;
    {
      std::lock_guard lock(mutex_);
      item = std::make_shared<WindowsTrayItem>(
          *this, kFirstItemId + static_cast<UINT>(entries_.size()), title, checkbox, checked);
      entries_.push_back(item);
    }
    itemChanged();
    return item;
  }

  static HICON iconFromIco(const std::vector<unsigned char>& ico) {
    if (ico.size() < 22) return nullptr;
    auto field = [&](size_t at) {
      return DWORD(ico[at]) | DWORD(ico[at + 1]) << 8 | DWORD(ico[at + 2]) << 16 |
             DWORD(ico[at + 3]) << 24;
    };
    const DWORD size = field(14), offset = field(18);
    if (offset > ico.size() || size > ico.size() - offset) return nullptr;
    return CreateIconFromResourceEx(const_cast<unsigned char*>(ico.data() + offset), size, TRUE,
                                    0x00030000, 0, 0, LR_DEFAULTCOLOR);
  }

  NOTIFYICONDATAW iconData(UINT flags) {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = window_;
    data.uID = 1;
    data.uFlags = flags | NIF_MESSAGE | NIF_TIP | NIF_ICON;
    data.uCallbackMessage = kTrayMessage;
    std::lock_guard lock(mutex_);
    data.hIcon = icon_;
    wcsncpy(data.szTip, tooltip_.c_str(), ARRAYSIZE(data.szTip) - 1);
    return data;
  }

  // Adds the icon. The first time that succeeds, the ready callback starts on a thread of its
  // own: started at login, the client may come up before the notification area exists, and
  // then the icon is added when Explorer announces the taskbar.
  void addIcon() {
    NOTIFYICONDATAW data = iconData(0);
    if (!notify_(NIM_ADD, &data)) return;
    std::function<void()> ready;
    {
      std::lock_guard lock(mutex_);
      ready = std::exchange(onReady_, nullptr);
    }
    if (ready) startThread(std::move(ready)).detach();
  }

  void removeIcon() {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = window_;
    data.uID = 1;
    notify_(NIM_DELETE, &data);
  }

  void runExitOnce() {
    std::function<void()> exit;
    {
      std::lock_guard lock(mutex_);
      exit = std::exchange(onExit_, nullptr);
    }
    if (exit) exit();
  }

  void runTick() {
    std::function<void()> tick;
    {
      std::lock_guard lock(mutex_);
      tick = tick_;
    }
    if (tick) tick();
  }

  void runResume() {
    std::function<void()> resume;
    {
      std::lock_guard lock(mutex_);
      resume = onResume_;
    }
    if (resume) resume();
  }

  // Brings the menu in line with the item records; runs on the window's thread. Entries are
  // only ever appended or changed in place, never removed and rebuilt: the user may have the
  // menu open right now, and an open menu whose items vanish loses its layout and selection.
  void refreshMenu() {
    std::lock_guard lock(mutex_);
    const size_t shown = static_cast<size_t>(std::max(GetMenuItemCount(menu_), 0));
    for (size_t i = 0; i < entries_.size(); ++i) {
      const auto& item = entries_[i];
      if (i >= shown) {
        if (item) {
          AppendMenuW(menu_, MF_STRING | stateOf(*item), item->id_, toUtf16(item->title_).c_str());
        } else {
          AppendMenuW(menu_, MF_SEPARATOR, 0, nullptr);
        }
        continue;
      }
      if (!item) continue;
      MENUITEMINFOW current{};
      current.cbSize = sizeof current;
      current.fMask = MIIM_STATE;
      GetMenuItemInfoW(menu_, static_cast<UINT>(i), TRUE, &current);
      std::wstring title = toUtf16(item->title_);
      MENUITEMINFOW info{};
      info.cbSize = sizeof info;
      info.fMask = MIIM_STRING | MIIM_STATE;
      info.dwTypeData = title.data();
      // The highlight belongs to the open menu's selection; keep it.
      info.fState = stateOf(*item) | (current.fState & MFS_HILITE);
      SetMenuItemInfoW(menu_, static_cast<UINT>(i), TRUE, &info);
    }
  }

  static UINT stateOf(const WindowsTrayItem& item) {
    return (item.disabled_ ? MFS_DISABLED : 0u) |
           (item.checkbox_ && item.checked_ ? MFS_CHECKED : 0u);
  }

  void showMenu() {
    POINT at;
    GetCursorPos(&at);
    // The window must be in the foreground, or the menu would not close when the user clicks
    // elsewhere; the empty message afterwards lets the menu end properly.
    SetForegroundWindow(window_);
    TrackPopupMenu(menu_, TPM_RIGHTBUTTON | TPM_BOTTOMALIGN, at.x, at.y, 0, window_, nullptr);
    PostMessageW(window_, WM_NULL, 0, 0);
  }

  void clicked(UINT id) {
    {
      std::lock_guard lock(mutex_);
      // Nobody waits: the click is lost, never queued.
      if (!waiting_ || clickedId_ != 0) return;
      clickedId_ = id;
    }
    clicked_.notify_all();
  }

  LRESULT handle(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
      case kTrayMessage:
        if (LOWORD(lParam) == WM_LBUTTONUP || LOWORD(lParam) == WM_RBUTTONUP) showMenu();
        return 0;
      case kMenuChanged:
        refreshMenu();
        return 0;
      case kIconChanged: {
        NOTIFYICONDATAW data = iconData(0);
        notify_(NIM_MODIFY, &data);
        return 0;
      }
      case kStartTicks: {
        std::lock_guard lock(mutex_);
        SetTimer(window_, kTickTimer, static_cast<UINT>(tickPeriod_.count()), nullptr);
        return 0;
      }
      case WM_TIMER:
        // Also while the popup menu is open: its modal loop dispatches the timer's messages.
        if (wParam == kTickTimer) runTick();
        return 0;
      case WM_COMMAND:
        if (HIWORD(wParam) == 0) clicked(LOWORD(wParam));
        return 0;
      case WM_ENDSESSION:
        if (wParam) runExitOnce();
        return 0;
      case WM_POWERBROADCAST:
        // The automatic resume comes on every wake; PBT_APMRESUMESUSPEND follows it only when
        // a user is present, and would report the same wake twice.
        if (wParam == PBT_APMRESUMEAUTOMATIC) runResume();
        return TRUE;
      case WM_CLOSE:
        DestroyWindow(window_);
        return 0;
      case WM_DESTROY:
        removeIcon();
        runExitOnce();
        PostQuitMessage(0);
        return 0;
    }
    // The taskbar appeared for the first time, or Explorer restarted and forgot every icon.
    if (message == taskbarCreated_ && taskbarCreated_ != 0) {
      addIcon();
      return 0;
    }
    return DefWindowProcW(window_, message, wParam, lParam);
  }

  static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
      auto* self =
          static_cast<WindowsTray*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
      self->window_ = window;
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<WindowsTray*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!self) return DefWindowProcW(window, message, wParam, lParam);
    return self->handle(message, wParam, lParam);
  }

  const NotifyIconCall notify_;
  std::mutex mutex_;  // guards the icon, tooltip, entries, callbacks and click state
  HWND window_ = nullptr;
  HMENU menu_ = nullptr;
  UINT taskbarCreated_ = 0;
  HICON icon_ = nullptr;
  std::wstring tooltip_;
  std::vector<std::shared_ptr<WindowsTrayItem>> entries_;  // null for separators
  std::function<void()> onReady_;
  std::function<void()> onExit_;
  std::function<void()> onResume_;
  std::function<void()> tick_;
  std::chrono::milliseconds tickPeriod_{0};
  std::condition_variable clicked_;
  bool waiting_ = false;
  bool ended_ = false;
  UINT clickedId_ = 0;
};

void WindowsTrayItem::setTitle(const std::string& title) {
  std::lock_guard lock(tray_.mutex_);
  title_ = title;
}

bool WindowsTrayItem::checked() const {
  std::lock_guard lock(tray_.mutex_);
  return checked_;
}

void WindowsTrayItem::setChecked(bool checked) {
  std::lock_guard lock(tray_.mutex_);
  checked_ = checked;
}

void WindowsTrayItem::disable() {
  {
    std::lock_guard lock(tray_.mutex_);
    disabled_ = true;
  }
  tray_.itemChanged();
}

void WindowsTrayItem::update() { tray_.itemChanged(); }

}  // namespace

std::unique_ptr<TrayFacility> makeWindowsTrayFacility(NotifyIconCall notify) {
  return std::make_unique<WindowsTray>(std::move(notify));
}

std::unique_ptr<TrayFacility> makeTrayFacility() {
  return makeWindowsTrayFacility([](DWORD message, NOTIFYICONDATAW* data) {
    return Shell_NotifyIconW(message, data) != FALSE;
  });
}

}  // namespace norvane
