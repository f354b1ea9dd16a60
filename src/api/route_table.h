#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "agent/agent_state.h"
#include "api/http_types.h"
#include "core/embedded_files.h"

namespace norvane {

// The local API and the dashboard behind one handler: the endpoints over the state, the files
// of the static folder at "/", and the checks that keep other web sites out. `port` is the one
// given on the command line, which the single-sign-on callback names.
std::unique_ptr<HttpHandler> buildRouteTable(AgentState& state,
                                             const std::vector<EmbeddedFile>& staticFolder,
                                             int64_t port);

// Whether the request goes to an endpoint that waits for the control plane or runs system
// tools, and so may take seconds or a minute; the status, the health and the page never do.
bool isSlowRequest(const ApiRequest& request);

}  // namespace norvane
