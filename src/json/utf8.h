#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace norvane::json {

// The length of the well-formed UTF-8 sequence that starts at text[pos], or 0 when the byte there
// does not start one (overlong forms, surrogates and values above U+10FFFF are not well formed).
std::size_t validUtf8Length(std::string_view text, std::size_t pos);

// Appends text with every byte that is not part of a well-formed UTF-8 sequence replaced by
// U+FFFD, one replacement per byte, as Go's decoders do.
void appendRepairedUtf8(std::string& out, std::string_view text);

// True when text holds only well-formed UTF-8.
bool isValidUtf8(std::string_view text);

}  // namespace norvane::json
