#pragma once

#include <cstdint>

#include "core/error.h"

namespace norvane {

class HttpHandler;

// Listens on 127.0.0.1 at the port and serves every request on a task of its own. Returns only
// when listening or serving fails, with the error.
Status serveHttp(int64_t port, HttpHandler& handler);

}  // namespace norvane
