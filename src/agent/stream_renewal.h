#pragma once

#include "agent/agent_state.h"
#include "platform/machine_events/event_throttle.h"

namespace norvane {

// After the machine wakes or its network changes, the stream is likely dead, but a read notices
// only when TCP gives up on it, a minute later. This closes it at once instead, so that the
// supervisor dials again after its usual pause. Events come in bursts: at most one close per
// interval (see EventThrottle).
class StreamRenewal {
 public:
  explicit StreamRenewal(AgentState& state);

  // From any thread.
  void onMachineEvent();

 private:
  AgentState& state_;
  EventThrottle throttle_;
};

}  // namespace norvane
