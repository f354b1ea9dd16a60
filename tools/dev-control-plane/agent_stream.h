#pragma once

#include <boost/asio/awaitable.hpp>

#include "any_stream.h"
#include "server_shared.h"

namespace devcp {

// Answers a request for /ws/agent on the public port: the control port's modes and the bearer
// token decide whether it is upgraded, and an upgraded stream is served until it ends.
asio::awaitable<void> serveAgentStream(Server& server, AnyStream stream, Request request);

}  // namespace devcp
