#include <windows.h>

#include "platform/memory/memory.h"
#include "platform/memory/unused_stack.h"

namespace norvane {
namespace {

// The lowest committed page of the calling thread's stack. GCC 12 takes mingw's read of the
// thread's segment register for an access out of bounds.
const void* stackLimit() {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
  return reinterpret_cast<const NT_TIB*>(NtCurrentTeb())->StackLimit;
#pragma GCC diagnostic pop
}

}  // namespace

// The Windows heap gives large blocks allocations of their own and decommits free space itself.
void returnFreedMemory() {}

// MEM_RESET drops the pages' contents and keeps them committed, so the stack stays usable to its
// full depth; below StackLimit nothing is committed.
void releaseUnusedStack() {
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  std::optional<PageRange> unused = unusedStackPages(
      reinterpret_cast<std::uintptr_t>(stackLimit()),
      reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)), system.dwPageSize);
  if (!unused) return;
  VirtualAlloc(reinterpret_cast<void*>(unused->begin), unused->end - unused->begin, MEM_RESET,
               PAGE_READWRITE);
}

}  // namespace norvane
