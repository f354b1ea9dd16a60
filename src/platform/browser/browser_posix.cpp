#include "platform/browser/browser.h"

#include "platform/process/process.h"

namespace norvane {

void openBrowser(const std::string& url) { (void)startProcess("xdg-open", {url}); }

}  // namespace norvane
