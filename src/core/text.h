#pragma once

#include <string>
#include <string_view>

namespace norvane {

// The text without white space at either end: ASCII blanks, tabs, CR, LF, VT, FF and the other
// Unicode white-space characters (U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029,
// U+202F, U+205F, U+3000), read as UTF-8.
std::string_view trimSpace(std::string_view text);

// ASCII case folding, as protocol elements (header names, schemes, host names, tokens) compare;
// bytes outside A-Z, UTF-8 included, compare exactly.
bool equalsIgnoringCase(std::string_view a, std::string_view b);
bool startsWithIgnoringCase(std::string_view text, std::string_view prefix);
bool endsWithIgnoringCase(std::string_view text, std::string_view suffix);
std::string asciiLowercase(std::string_view text);

}  // namespace norvane
