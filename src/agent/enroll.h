#pragma once

#include <map>
#include <string>

#include "agent/agent_state.h"
#include "core/error.h"

namespace norvane {

// Registers this computer with the control plane at the state's server URL: posts its host
// name, "windows" and the public key with the extra fields set over them, stores the device
// token of the reply and turns start at login on. Blocks for the whole exchange. Fails with
// "control plane unreachable: <transport error>", "enrollment failed: <trimmed body>" for any
// status but 200, or "invalid enrollment response"; nothing is stored then. The texts never
// carry the request's fields, so a password stays out of them.
Result<void> enroll(AgentState& state, const std::map<std::string, std::string>& extra);

}  // namespace norvane
