#include "core/base64.h"

#include <algorithm>
#include <array>

namespace norvane {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The 6-bit value of each character: kSkip for the line breaks that decoding passes over,
// kInvalid for every other character outside the alphabet, the fill included.
constexpr uint8_t kSkip = 0x40, kInvalid = 0x80;
constexpr auto kSextets = [] {
  std::array<uint8_t, 256> table{};
  table.fill(kInvalid);
  for (size_t i = 0; i < kAlphabet.size(); ++i)
    table[static_cast<uint8_t>(kAlphabet[i])] = static_cast<uint8_t>(i);
  table['\r'] = table['\n'] = kSkip;
  return table;
}();

}  // namespace

std::string encodeBase64(std::span<const uint8_t> bytes) {
  std::string text;
  text.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const size_t n = std::min<size_t>(3, bytes.size() - i);
    uint32_t group = uint32_t{bytes[i]} << 16;
    if (n > 1) group |= uint32_t{bytes[i + 1]} << 8;
    if (n > 2) group |= bytes[i + 2];
    text += kAlphabet[(group >> 18) & 63];
    text += kAlphabet[(group >> 12) & 63];
    text += n > 1 ? kAlphabet[(group >> 6) & 63] : '=';
    text += n > 2 ? kAlphabet[group & 63] : '=';
  }
  return text;
}

std::optional<size_t> decodeBase64Into(std::string_view text, std::span<uint8_t> out) {
  size_t written = 0;
  char group[4];
  size_t held = 0;
  bool filled = false;  // a group with fill has ended the text
  for (char c : text) {
    if (kSextets[static_cast<uint8_t>(c)] == kSkip) continue;
    if (filled) return std::nullopt;
    group[held++] = c;
    if (held < 4) continue;
    held = 0;
    // Fill may only end the last group, as "xx==" or "xxx=".
    size_t fill = 0;
    if (group[3] == '=') fill = group[2] == '=' ? 2 : 1;
    uint32_t bits = 0;
    uint8_t invalid = 0;
    for (size_t j = 0; j < 4; ++j) {
      uint8_t value = j < 4 - fill ? kSextets[static_cast<uint8_t>(group[j])] : 0;
      invalid |= value;
      bits = (bits << 6) | (value & 0x3f);
    }
    if (invalid & (kSkip | kInvalid)) return std::nullopt;
    const size_t count = 3 - fill;
    if (out.size() - written < count) return std::nullopt;
    out[written++] = static_cast<uint8_t>(bits >> 16);
    if (count > 1) out[written++] = static_cast<uint8_t>(bits >> 8);
    if (count > 2) out[written++] = static_cast<uint8_t>(bits);
    filled = fill > 0;
  }
  if (held != 0) return std::nullopt;
  return written;
}

std::optional<std::vector<uint8_t>> decodeBase64(std::string_view text) {
  std::vector<uint8_t> bytes(text.size() / 4 * 3);
  std::optional<size_t> size = decodeBase64Into(text, bytes);
  if (!size) return std::nullopt;
  bytes.resize(*size);
  return bytes;
}

}  // namespace norvane
