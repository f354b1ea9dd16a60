#include <malloc.h>

#include "platform/memory/memory.h"

namespace norvane {

// Free pages inside the heaps too, not only those at their top.
void returnFreedMemory() { malloc_trim(0); }

// A POSIX thread's stack holds only the pages the thread itself has touched.
void releaseUnusedStack() {}

}  // namespace norvane
