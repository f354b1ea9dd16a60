#include "platform/browser/browser.h"

namespace norvane {

BrowserCommand browserCommand(const std::string& url) { return {"cmd", {"/c", "start", url}}; }

}  // namespace norvane
