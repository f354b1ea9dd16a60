#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/tray/tray_facility.h"

namespace norvane {

// A scripted notification area: it runs the ready callback on a thread of its own, records what
// the menu does with it, and delivers clicks only to a handler that waits at that moment.
class FakeTray : public TrayFacility {
 public:
  struct Item : TrayMenuItem {
    Item(FakeTray& tray, std::string title, std::string tooltip, bool checkbox, bool checked)
        : tray(tray), title(title), tooltip(tooltip), checkbox(checkbox), isChecked(checked) {}
    void setTitle(const std::string& t) override {
      std::lock_guard lock(tray.mutex_);
      title = t;
    }
    bool checked() const override {
      std::lock_guard lock(tray.mutex_);
      return isChecked;
    }
    void setChecked(bool c) override {
      std::lock_guard lock(tray.mutex_);
      isChecked = c;
    }
    void disable() override {
      std::lock_guard lock(tray.mutex_);
      disabled = true;
    }
    void update() override {
      std::lock_guard lock(tray.mutex_);
      shownTitle = title;
      shownChecked = isChecked;
      ++updates;
      tray.changed_.notify_all();
    }
    FakeTray& tray;
    std::string title, tooltip;
    bool checkbox;
    bool isChecked;
    bool disabled = false;
    std::string shownTitle;
    bool shownChecked = false;
    int updates = 0;
  };

  ~FakeTray() override {
    if (ready_.joinable()) ready_.join();
    if (ticker_.joinable()) ticker_.join();
  }

  // Ticks on a thread of its own; it stops once the run has ended.
  void runEvery(std::chrono::milliseconds period, std::function<void()> tick) override {
    std::lock_guard lock(mutex_);
    ticker_ = std::thread([this, period, tick = std::move(tick)] {
      auto next = std::chrono::steady_clock::now();
      for (;;) {
        next += period;
        {
          std::unique_lock lock(mutex_);
          if (changed_.wait_until(lock, next, [this] { return ended_; })) return;
        }
        tick();
      }
    });
  }

  void run(std::function<void()> onReady, std::function<void()> onExit) override {
    {
      std::lock_guard lock(mutex_);
      onExit_ = std::move(onExit);
    }
    ready_ = std::thread(std::move(onReady));
    std::thread ticker;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return ended_; });
      ticker = std::move(ticker_);
    }
    // No tick runs once the message loop has ended, as on a real window.
    if (ticker.joinable()) ticker.join();
  }

  // The menu does not take part in waking from sleep.
  void setResumeHandler(std::function<void()>) override {}
  void setIcon(const std::vector<unsigned char>& bytes) override {
    std::lock_guard lock(mutex_);
    icon = bytes;
  }
  void setTooltip(const std::string& t) override {
    std::lock_guard lock(mutex_);
    tooltip = t;
  }
  std::shared_ptr<TrayMenuItem> addItem(const std::string& title, const std::string& tip) override {
    return add(std::make_shared<Item>(*this, title, tip, false, false));
  }
  std::shared_ptr<TrayMenuItem> addCheckboxItem(const std::string& title, const std::string& tip,
                                                bool checked) override {
    return add(std::make_shared<Item>(*this, title, tip, true, checked));
  }
  void addSeparator() override {
    std::lock_guard lock(mutex_);
    entries.push_back(nullptr);
    changed_.notify_all();
  }

  std::optional<size_t> waitForClick(
      const std::vector<std::shared_ptr<TrayMenuItem>>& items) override {
    std::unique_lock lock(mutex_);
    waiting_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return clicked_ || ended_; });
    waiting_ = false;
    if (ended_) return std::nullopt;
    TrayMenuItem* target = clicked_;
    clicked_ = nullptr;
    for (size_t i = 0; i < items.size(); ++i) {
      if (items[i].get() == target) return i;
    }
    return std::nullopt;
  }

  void quit() override {
    if (beforeQuit) beforeQuit();
    std::function<void()> exit;
    {
      std::lock_guard lock(mutex_);
      ++quitRequests;
      exit = std::exchange(onExit_, nullptr);
    }
    if (exit) {
      exit();
      std::lock_guard lock(mutex_);
      ++exitRuns;
    }
    std::lock_guard lock(mutex_);
    ended_ = true;
    changed_.notify_all();
  }

  // Clicks the entry at the menu position; lost when no handler waits. True when delivered.
  bool click(size_t position) {
    std::lock_guard lock(mutex_);
    if (!waiting_ || clicked_) return false;
    clicked_ = entries.at(position).get();
    changed_.notify_all();
    return true;
  }

  // Clicks once a handler waits for it.
  bool clickWhenWaiting(size_t position) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, std::chrono::seconds(10),
                           [this] { return waiting_ && !clicked_; })) {
      return false;
    }
    clicked_ = entries.at(position).get();
    changed_.notify_all();
    return true;
  }

  // Waits until the menu has its seven entries and a click handler waits.
  void waitUntilReady() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return entries.size() == 7 && waiting_; });
  }

  // Waits until the predicate, evaluated under the tray's lock, holds. It is also evaluated
  // every few milliseconds, since it may watch state that the tray is not told about.
  template <typename Pred>
  bool waitFor(Pred pred, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock lock(mutex_);
    while (!pred()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      changed_.wait_for(lock, std::chrono::milliseconds(5));
    }
    return true;
  }

  Item& item(size_t position) { return *entries.at(position); }

  std::vector<unsigned char> icon;
  std::string tooltip;
  std::vector<std::shared_ptr<Item>> entries;  // null for separators
  std::function<void()> beforeQuit;            // set before the run starts
  int quitRequests = 0;
  int exitRuns = 0;
  std::mutex mutex_;

 private:
  std::shared_ptr<TrayMenuItem> add(std::shared_ptr<Item> item) {
    std::lock_guard lock(mutex_);
    entries.push_back(item);
    changed_.notify_all();
    return item;
  }

  std::condition_variable changed_;
  std::thread ready_;
  std::thread ticker_;
  std::function<void()> onExit_;
  bool waiting_ = false;
  bool ended_ = false;
  TrayMenuItem* clicked_ = nullptr;
};

}  // namespace norvane
