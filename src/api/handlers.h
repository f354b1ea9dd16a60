#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "agent/agent_state.h"
#include "api/http_types.h"
#include "api/sso_sign_in.h"

namespace norvane {

// The endpoints of the local API. Each holds the one agent state and works through its
// operations; none logs anything.

std::unique_ptr<HttpHandler> statusHandler(AgentState& state);
std::unique_ptr<HttpHandler> healthHandler(AgentState& state);
std::unique_ptr<HttpHandler> autostartHandler(AgentState& state);
// Sends the browser to the control plane's sign-in page and remembers that a sign-in began.
std::unique_ptr<HttpHandler> ssoStartHandler(AgentState& state, int64_t port,
                                             PendingSignIn& pending);
// The control plane's way back: enrolls with the returned code, only as the answer to a
// sign-in begun here (see PendingSignIn), and starts the connection.
std::unique_ptr<HttpHandler> ssoCompleteHandler(AgentState& state, PendingSignIn& pending);
std::unique_ptr<HttpHandler> connectHandler(AgentState& state);
std::unique_ptr<HttpHandler> disconnectHandler(AgentState& state);
std::unique_ptr<HttpHandler> logoutHandler(AgentState& state);
std::unique_ptr<HttpHandler> exitNodeHandler(AgentState& state);

}  // namespace norvane
