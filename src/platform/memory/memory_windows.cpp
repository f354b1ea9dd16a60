#include "platform/memory/memory.h"

namespace norvane {

// The Windows heap gives large blocks allocations of their own and decommits free space itself.
void returnFreedMemory() {}

}  // namespace norvane
