// A thread started by startThread holds none of the pages below the margin of its stack, and
// can still use them: they come back resident when the thread goes that deep. Under Wine a
// thread's start writes about 960 KiB of its stack, so a thread that did not hand them back
// would hold them.
#include <windows.h>

#include <psapi.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/memory/unused_stack.h"
#include "platform/start_thread.h"

namespace norvane {
namespace {

constexpr std::uintptr_t kPage = 4096;

// How many pages of [begin, end) are in the process's working set.
std::size_t residentPages(std::uintptr_t begin, std::uintptr_t end) {
  std::vector<PSAPI_WORKING_SET_EX_INFORMATION> pages;
  for (std::uintptr_t at = begin; at < end; at += kPage) {
    PSAPI_WORKING_SET_EX_INFORMATION info{};
    info.VirtualAddress = reinterpret_cast<void*>(at);
    pages.push_back(info);
  }
  EXPECT_TRUE(QueryWorkingSetEx(GetCurrentProcess(), pages.data(),
                                static_cast<DWORD>(pages.size() * sizeof pages[0])));
  std::size_t resident = 0;
  for (const PSAPI_WORKING_SET_EX_INFORMATION& page : pages)
    resident += page.VirtualAttributes.Valid;
  return resident;
}

// Writes `bytes` of the stack below the caller and gives the lowest address written.
[[gnu::noinline]] std::uintptr_t useStack(std::size_t bytes) {
  volatile char* block = static_cast<volatile char*>(__builtin_alloca(bytes));
  for (std::size_t at = 0; at < bytes; at += kPage) block[at] = 1;
  return reinterpret_cast<std::uintptr_t>(block);
}

TEST(StartThread, TheThreadHoldsNoStackPageBelowTheMarginAndCanUseThemAgain) {
  std::size_t heldAtStart = 0;
  std::size_t heldAfterUse = 0;
  std::size_t used = 0;
  startThread([&] {
    ULONG_PTR lowest = 0;
    ULONG_PTR highest = 0;
    GetCurrentThreadStackLimits(&lowest, &highest);
    const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    const std::uintptr_t below = (here - 2 * kStackReleaseMargin) & ~(kPage - 1);
    ASSERT_GT(below, lowest + 512 * 1024) << "the stack is smaller than the test needs";
    heldAtStart = residentPages(lowest, below);
    const std::uintptr_t deepest = useStack(here - lowest - 256 * 1024);
    const std::uintptr_t firstWhole = (deepest + kPage - 1) & ~(kPage - 1);
    heldAfterUse = residentPages(firstWhole, below);
    used = (below - firstWhole) / kPage;
  }).join();
  EXPECT_EQ(heldAtStart, 0u);
  EXPECT_EQ(heldAfterUse, used);
}

}  // namespace
}  // namespace norvane
