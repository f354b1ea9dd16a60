#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace norvane {

// Addresses [begin, end) of whole pages.
struct PageRange {
  std::uintptr_t begin;
  std::uintptr_t end;
};

// What releaseUnusedStack may hand back is kept this far below the caller: the pages just below
// it hold the frames of the call that releases them.
inline constexpr std::size_t kStackReleaseMargin = 64 * 1024;

// The whole pages of a downward-growing stack from its lowest usable address `lowest` to
// kStackReleaseMargin below `depth`, the caller's place in it; nothing when none is left.
std::optional<PageRange> unusedStackPages(std::uintptr_t lowest, std::uintptr_t depth,
                                          std::size_t pageSize);

}  // namespace norvane
