#include "agent/stream_renewal.h"

namespace norvane {

StreamRenewal::StreamRenewal(AgentState& state)
    : state_(state),
      throttle_(kMachineEventInterval, [&clock = state.services().clock] { return clock.now(); }) {}

void StreamRenewal::onMachineEvent() {
  if (throttle_.admit()) state_.closeStream();
}

}  // namespace norvane
