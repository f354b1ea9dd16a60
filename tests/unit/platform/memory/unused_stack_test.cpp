// Which pages of a stack below its caller's place can be handed back: whole pages only, and
// none within the margin that holds the frames of the call that hands them back.
#include <gtest/gtest.h>

#include "platform/memory/unused_stack.h"

namespace norvane {
namespace {

TEST(UnusedStackPages, WholePagesFromTheLowestAddressToTheMarginBelowTheCaller) {
  constexpr std::size_t page = 4096;
  constexpr std::uintptr_t low = 0x100000;
  constexpr std::uintptr_t margin = kStackReleaseMargin;
  struct Case {
    const char* name;
    std::uintptr_t lowest;
    std::uintptr_t depth;
    std::optional<PageRange> expected;
  };
  const Case cases[] = {
      {"a page-aligned caller far above", low, low + 0x100000,
       PageRange{low, low + 0x100000 - margin}},
      {"the end rounds down to a page", low, low + 0x100000 + 123,
       PageRange{low, low + 0x100000 - margin}},
      {"the start rounds up to a page", low + 8, low + 0x100000,
       PageRange{low + page, low + 0x100000 - margin}},
      {"one page left", low, low + margin + page + 1, PageRange{low, low + page}},
      {"less than a page left", low, low + margin + page - 1, std::nullopt},
      {"the caller exactly one margin above", low, low + margin, std::nullopt},
      {"the caller inside the margin", low, low + margin / 2, std::nullopt},
      {"the caller below the lowest address", low, low - page, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<PageRange> got = unusedStackPages(c.lowest, c.depth, page);
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (!got) continue;
    EXPECT_EQ(got->begin, c.expected->begin);
    EXPECT_EQ(got->end, c.expected->end);
  }
}

}  // namespace
}  // namespace norvane
