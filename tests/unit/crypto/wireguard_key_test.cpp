#include "crypto/wireguard_key.h"

#include <gtest/gtest.h>

#include <string>

namespace norvane {
namespace {

WireGuardKey fromHex(const std::string& hex) {
  WireGuardKey key{};
  for (size_t i = 0; i < key.size(); ++i) {
    key[i] = static_cast<uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
  }
  return key;
}

// RFC 7748, section 6.1. Both private keys have the bits that clamping changes set the "wrong"
// way, so matching public keys also shows the scalar is clamped inside the function.
TEST(X25519, PublicKeysOfRfc7748DiffieHellmanExample) {
  const WireGuardKey alice =
      fromHex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  const WireGuardKey bob =
      fromHex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
  EXPECT_EQ(x25519PublicKey(alice),
            fromHex("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a"));
  EXPECT_EQ(x25519PublicKey(bob),
            fromHex("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f"));
  EXPECT_NE(clampPrivateKey(alice), alice);
  EXPECT_EQ(x25519PublicKey(clampPrivateKey(alice)), x25519PublicKey(alice));
}

TEST(X25519, ClampingSetsExactlyTheCurve25519Bits) {
  WireGuardKey ones;
  ones.fill(0xff);
  WireGuardKey expected = ones;
  expected[0] = 0xf8;
  expected[31] = 0x7f;
  EXPECT_EQ(clampPrivateKey(ones), expected);

  WireGuardKey zeros{};
  expected.fill(0);
  expected[31] = 0x40;
  EXPECT_EQ(clampPrivateKey(zeros), expected);
  EXPECT_EQ(clampPrivateKey(clampPrivateKey(ones)), clampPrivateKey(ones));
}

TEST(RandomKey, GivesFreshBytesEachTime) {
  Result<WireGuardKey> first = randomKeyBytes();
  Result<WireGuardKey> second = randomKeyBytes();
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, WireGuardKey{});
  EXPECT_NE(*first, *second);
}

TEST(KeyText, Base64RoundTripAndLengthRules) {
  const WireGuardKey key =
      fromHex("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  const std::string text = keyToBase64(key);
  EXPECT_EQ(text, "hSDwCYkwp1R0i33ctD73Wg2/Og0mOBr066SpjqqbTmo=");
  EXPECT_EQ(keyFromBase64(text), key);
  EXPECT_EQ(keyToBase64(WireGuardKey{}), "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=");
  EXPECT_EQ(keyFromBase64("hSDwCYkwp1R0i33ctD73Wg2/Og0m\r\nOBr066SpjqqbTmo=\n"), key);

  const std::string rejected[] = {
      "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA==",   // 31 bytes
      "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA",   // 33 bytes
      "hSDwCYkwp1R0i33ctD73Wg2/Og0mOBr066SpjqqbTmo",    // missing fill
      " hSDwCYkwp1R0i33ctD73Wg2/Og0mOBr066SpjqqbTmo=",  // blank (callers trim first)
      "hSDwCYkwp1R0i33ctD73Wg2_Og0mOBr066SpjqqbTmo=",   // URL alphabet
      "",
  };
  for (const std::string& bad : rejected) EXPECT_EQ(keyFromBase64(bad), std::nullopt) << bad;
}

}  // namespace
}  // namespace norvane
