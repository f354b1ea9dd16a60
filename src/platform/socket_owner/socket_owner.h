#pragma once

#include "net/peer_owner_check.h"

namespace norvane {

// This system's socket table, and the account test for the owners it names: on Linux the
// kernel's socket diagnostics, owners being user ids compared with our effective user id; on
// Windows the extended TCP tables, owners being process ids whose token's user must be ours.
// Run the self-check with startPeerOwnerCheck(systemSocketOwnerSource(), listeningEndpoint).
SocketOwnerSource systemSocketOwnerSource();

}  // namespace norvane
