#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace norvane {

using WireGuardKey = std::array<uint8_t, 32>;

// 32 bytes from the system's cryptographic random source.
Result<WireGuardKey> randomKeyBytes();

// Clamps 32 random bytes into a Curve25519 private key.
WireGuardKey clampPrivateKey(WireGuardKey key);

// X25519 of the key and the base point (u = 9), as RFC 7748 defines it; the scalar is clamped
// by the function itself.
WireGuardKey x25519PublicKey(const WireGuardKey& privateKey);

// Standard Base64 with "=" fill: 44 characters.
std::string keyToBase64(const WireGuardKey& key);

// The key, when the text is standard Base64 of exactly 32 bytes.
std::optional<WireGuardKey> keyFromBase64(std::string_view text);

}  // namespace norvane
