#include "platform/memory/unused_stack.h"

namespace norvane {

std::optional<PageRange> unusedStackPages(std::uintptr_t lowest, std::uintptr_t depth,
                                          std::size_t pageSize) {
  if (depth < lowest + kStackReleaseMargin) return std::nullopt;
  const std::uintptr_t mask = ~(static_cast<std::uintptr_t>(pageSize) - 1);
  const std::uintptr_t begin = (lowest + pageSize - 1) & mask;
  const std::uintptr_t end = (depth - kStackReleaseMargin) & mask;
  if (end <= begin) return std::nullopt;
  return PageRange{begin, end};
}

}  // namespace norvane
