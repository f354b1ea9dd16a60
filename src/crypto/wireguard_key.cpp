#include "crypto/wireguard_key.h"

#include <gcrypt.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "core/base64.h"

namespace norvane {
namespace {

// libgcrypt's notes (its Windows entropy gatherer, for one, suggests enabling disk statistics)
// would land between our log lines on standard error; only its errors are passed on.
void gcryptLog(void*, int level, const char* format, va_list args) {
  if (level >= GCRY_LOG_ERROR) std::vfprintf(stderr, format, args);
}

// libgcrypt must be initialised once before first use, and before any other thread uses it.
// We keep no secrets in its secure memory, so that pool is switched off (which also silences
// its warnings about memory that cannot be locked).
bool initializeGcrypt() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] {
    gcry_set_log_handler(gcryptLog, nullptr);
    if (!gcry_check_version(GCRYPT_VERSION)) return;
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    ready = true;
  });
  return ready;
}

}  // namespace

Result<WireGuardKey> randomKeyBytes() {
  if (!initializeGcrypt()) {
    return fail(std::string("random source: libgcrypt older than ") + GCRYPT_VERSION);
  }
  WireGuardKey key{};
  // The key is long-lived, so it takes the strongest level libgcrypt offers.
  gcry_randomize(key.data(), key.size(), GCRY_VERY_STRONG_RANDOM);
  return key;
}

WireGuardKey clampPrivateKey(WireGuardKey key) {
  key[0] &= 248;
  key[31] &= 127;
  key[31] |= 64;
  return key;
}

WireGuardKey x25519PublicKey(const WireGuardKey& privateKey) {
  // Clamping here makes the result independent of whether the library clamps, as RFC 7748
  // requires of the function itself.
  const WireGuardKey scalar = clampPrivateKey(privateKey);
  WireGuardKey basePoint{9};
  WireGuardKey publicKey{};
  const gcry_error_t failure = initializeGcrypt()
                                   ? gcry_ecc_mul_point(GCRY_ECC_CURVE25519, publicKey.data(),
                                                        scalar.data(), basePoint.data())
                                   : gcry_error(GPG_ERR_NOT_INITIALIZED);
  if (failure) {
    // With a 32-byte scalar this fails only with a broken libgcrypt; a wrong public key
    // would silently break every tunnel, so stop instead.
    std::fprintf(stderr, "X25519 failed: %s\n", gcry_strerror(failure));
    std::abort();
  }
  return publicKey;
}

std::string keyToBase64(const WireGuardKey& key) { return encodeBase64(key); }

std::optional<WireGuardKey> keyFromBase64(std::string_view text) {
  // Decoded in place: a sync message carries a key for each of possibly many thousand peers.
  WireGuardKey key{};
  std::optional<size_t> size = decodeBase64Into(text, key);
  if (!size || *size != key.size()) return std::nullopt;
  return key;
}

}  // namespace norvane
