#pragma once

#include <chrono>

#include "platform/websocket/websocket.h"

namespace norvane {

// dialWebSocket with the bound on the whole dial given, so that tests need not wait 45 seconds.
Result<std::shared_ptr<StreamConnection>> dialWebSocketWithin(const std::string& url,
                                                              const HttpHeaders& headers,
                                                              std::chrono::milliseconds limit);

}  // namespace norvane
