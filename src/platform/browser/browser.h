#pragma once

#include <string>
#include <vector>

#include "platform/process/process.h"

namespace norvane {

// Opens a URL in the user's default browser and returns at once; failures are ignored.
class Browser {
 public:
  virtual ~Browser() = default;
  virtual void openBrowser(const std::string& url) = 0;
};

// The platform's opener and its arguments for the URL: "cmd /c start URL" on Windows,
// "xdg-open URL" elsewhere.
struct BrowserCommand {
  std::string tool;
  std::vector<std::string> args;
};
BrowserCommand browserCommand(const std::string& url);

// Starts the platform's opener through the tools and does not wait for it.
class SystemBrowser final : public Browser {
 public:
  explicit SystemBrowser(ToolRunner& tools) : tools_(tools) {}
  void openBrowser(const std::string& url) override {
    BrowserCommand command = browserCommand(url);
    (void)tools_.start(command.tool, command.args);
  }

 private:
  ToolRunner& tools_;
};

}  // namespace norvane
