#pragma once

#include <string>

#include "core/error.h"

namespace norvane {

// The URL of the control stream for a control-plane URL: "wss" for "https" and "ws" for any
// other scheme, the path "/ws/agent", host, port, user information and query as given, and no
// fragment. A URL that does not parse is an error.
Result<std::string> streamURL(const std::string& serverURL);

}  // namespace norvane
