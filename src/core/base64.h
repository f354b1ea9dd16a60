#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

// Standard Base64 (RFC 4648 alphabet) with "=" fill.
std::string encodeBase64(std::span<const uint8_t> bytes);

// The bytes of standard Base64 text with "=" fill. Line breaks (CR and LF) are skipped wherever
// they stand and unused low bits of the last character may be set; missing fill, characters
// outside the alphabet and anything after the fill make the text invalid.
std::optional<std::vector<uint8_t>> decodeBase64(std::string_view text);

// The same decoding into `out`, without allocating: how many bytes it wrote, or nothing when
// the text is invalid or decodes to more than `out` holds.
std::optional<size_t> decodeBase64Into(std::string_view text, std::span<uint8_t> out);

}  // namespace norvane
