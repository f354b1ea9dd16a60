#include "platform/browser/browser.h"

namespace norvane {

BrowserCommand browserCommand(const std::string& url) { return {"xdg-open", {url}}; }

}  // namespace norvane
