#pragma once

namespace norvane {

// Hands memory freed since the last call back to the system: after a large sync message, whose
// decoding and application need several times what is kept of it.
void returnFreedMemory();

}  // namespace norvane
