#pragma once

#include "control_plane.h"
#include "server_shared.h"

namespace devcp {

// Answers one request on the loopback control port, through which the tests and the demo push
// frames, close streams, set the public port's modes and read what the public port received.
HttpReply answerControl(Server& server, const Request& request);

}  // namespace devcp
