#include "platform/browser/browser.h"

#include "platform/process/process.h"

namespace norvane {

void openBrowser(const std::string& url) { (void)startProcess("cmd", {"/c", "start", url}); }

}  // namespace norvane
