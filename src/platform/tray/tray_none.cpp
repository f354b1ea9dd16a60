#include <condition_variable>
#include <mutex>

#include "platform/tray/tray_facility.h"

namespace norvane {

namespace {

// Where there is no notification area: the icon never exists, so the menu is never built, and
// the message loop blocks until the process is ended from outside.
class NoNotificationArea : public TrayFacility {
 public:
  void run(std::function<void()>, std::function<void()>) override {
    std::unique_lock lock(mutex_);
    forever_.wait(lock, [] { return false; });
  }
  // No window here hears the machine's power changes.
  void setResumeHandler(std::function<void()>) override {}
  void setIcon(const std::vector<unsigned char>&) override {}
  void setTooltip(const std::string&) override {}
  std::shared_ptr<TrayMenuItem> addItem(const std::string&, const std::string&) override {
    return nullptr;
  }
  std::shared_ptr<TrayMenuItem> addCheckboxItem(const std::string&, const std::string&,
                                                bool) override {
    return nullptr;
  }
  void addSeparator() override {}
  void runEvery(std::chrono::milliseconds, std::function<void()>) override {}
  std::optional<size_t> waitForClick(const std::vector<std::shared_ptr<TrayMenuItem>>&) override {
    return std::nullopt;
  }
  void quit() override {}

 private:
  std::mutex mutex_;
  std::condition_variable forever_;
};

}  // namespace

std::unique_ptr<TrayFacility> makeTrayFacility() { return std::make_unique<NoNotificationArea>(); }

}  // namespace norvane
