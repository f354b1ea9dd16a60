#pragma once

#include <string>

namespace norvane {

// Opens the URL in the user's default browser and returns at once; failures are ignored.
void openBrowser(const std::string& url);

}  // namespace norvane
