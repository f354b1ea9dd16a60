#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace norvane {

// One entry of the tray menu. Titles and the check mark are changed in the record and then
// pushed to the visible menu with update(); both may be done from any thread.
class TrayMenuItem {
 public:
  virtual ~TrayMenuItem() = default;
  virtual void setTitle(const std::string& title) = 0;
  virtual bool checked() const = 0;
  virtual void setChecked(bool checked) = 0;
  virtual void disable() = 0;
  virtual void update() = 0;
};

// The notification-area facility that tray mode hands the main thread to.
class TrayFacility {
 public:
  virtual ~TrayFacility() = default;

  // Runs the message loop on the calling thread. onReady runs once, on a thread of its own,
  // after the icon exists; onExit runs once when the tray ends. Returns when the tray has ended.
  virtual void run(std::function<void()> onReady, std::function<void()> onExit) = 0;

  // onResume runs on the message loop's thread each time the machine wakes from sleep, so it
  // should return quickly. Set it before run.
  virtual void setResumeHandler(std::function<void()> onResume) = 0;

  virtual void setIcon(const std::vector<unsigned char>& icoBytes) = 0;
  virtual void setTooltip(const std::string& tooltip) = 0;
  virtual std::shared_ptr<TrayMenuItem> addItem(const std::string& title,
                                                const std::string& tooltip) = 0;
  virtual std::shared_ptr<TrayMenuItem> addCheckboxItem(const std::string& title,
                                                        const std::string& tooltip,
                                                        bool checked) = 0;
  virtual void addSeparator() = 0;

  // Runs tick on the message loop's thread every period, the first time one period from now,
  // until the tray ends; a thread of its own would cost more than the work. tick should return
  // quickly. Call it once, from onReady or later.
  virtual void runEvery(std::chrono::milliseconds period, std::function<void()> tick) = 0;

  // Blocks until the next click on one of the items and returns its index in the list, or
  // nothing once the tray has ended. A click made while nobody waits is lost.
  virtual std::optional<size_t> waitForClick(
      const std::vector<std::shared_ptr<TrayMenuItem>>& items) = 0;

  // Removes the icon, runs onExit unless it has run, and ends the message loop.
  virtual void quit() = 0;
};

// The platform's facility: the Windows notification area, or, where there is none, a facility
// whose run blocks for ever and never calls onReady.
std::unique_ptr<TrayFacility> makeTrayFacility();

}  // namespace norvane
