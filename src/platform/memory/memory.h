#pragma once

namespace norvane {

// Hands memory freed since the last call back to the system: after a large sync message, whose
// decoding and application need several times what is kept of it.
void returnFreedMemory();

// Hands back the pages of the calling thread's stack that lie deeper than it is now, keeping
// their commit: a thread that later goes that deep again gets fresh pages. Under Wine a
// thread's start writes about 960 KiB of its stack before the thread's function runs, so every
// idle thread would hold that much private memory. Best effort: a failure keeps the pages.
void releaseUnusedStack();

}  // namespace norvane
