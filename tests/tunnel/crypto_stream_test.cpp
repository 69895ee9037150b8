/*
 * Checks the tunnel's cryptographic helpers against published vectors, then the stream built on
 * them. MD5 and PBKDF2 come first because privilegeKey() and controlKey() are derived from them.
 * The AES-CFB vectors below serve both the bare cipher and CryptoStream, which adds the exchange
 * of IVs over a byte stream.
 */
#include "tunnel/native/crypto_stream.hpp"

#include <gtest/gtest.h>

#include "core/crypto.hpp"
#include "tunnel/test_streams.hpp"

namespace wl::tunnel::native {
namespace {

std::string unhex(std::string_view h) { return crypto::hexDecode(h).value(); }

// The 62- and 80-character inputs matter most: with padding they no longer fit one 64-byte block,
// so they cover the carry of state between blocks.
TEST(TunnelCrypto, Md5MatchesRfc1321Suite) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(md5Hex(in), want) << in;
}

// Token and timestamp are joined without a separator, so "abc" and 1700000000 hash as
// "abc1700000000".
TEST(TunnelCrypto, PrivilegeKeyIsMd5OfTokenThenDecimalTimestamp) {
  EXPECT_EQ(privilegeKey("", 1700000000), "24920decf83f6960b80f737a28eeafc1");
  EXPECT_EQ(privilegeKey("abc", 1700000000), md5Hex("abc1700000000"));
}

TEST(TunnelCrypto, Pbkdf2HmacSha1MatchesRfc6070) {
  struct Case {
    std::string password, salt;
    int iterations;
    // Also sets the output length, two digits per byte. The 50-digit case asks for 25 bytes, more
    // than one 20-byte SHA-1 block, and so covers the second derived block.
    std::string hex;
  };
  const Case cases[] = {
      {"password", "salt", 1, "0c0420aeb2698345cf5eac70bf2d83c965ad8ee6"},
      {"password", "salt", 2, "ea600e44311f192490414fa62d3027f05da0c066"},
      {"password", "salt", 4096, "4b26e5f19ecd8cad1b1bff6b7839d8b12183b633"},
      {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096,
       "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
      {std::string("pass\0word", 9), std::string("sa\0lt", 5), 4096, "56fa6aa75548099dcc37d7f03425e0c3"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(crypto::hexEncode(pbkdf2HmacSha1(c.password, c.salt, c.iterations, c.hex.size() / 2)), c.hex)
        << c.password << " " << c.iterations;
  // Fixes the parameters of the control key: salt "frp", 64 rounds and 16 bytes, the size of an
  // AES-128 key.
  EXPECT_EQ(controlKey("secret"), pbkdf2HmacSha1("secret", "frp", 64, 16));
}

TEST(TunnelCrypto, ControlKeyOfTheDefaultEmptyAuthToken) {
  // Computed independently (python3: hashlib.pbkdf2_hmac("sha1", b"", b"frp", 64, 16)).
  EXPECT_EQ(crypto::hexEncode(controlKey("")), "cdc9dc4c472c37331281df4c232a8407");
}

// NIST SP 800-38A, F.3.13 (CFB128-AES128.Encrypt) and F.3.14 (Decrypt).
const std::string kKey = unhex("2b7e151628aed2a6abf7158809cf4f3c");
const std::string kIv = unhex("000102030405060708090a0b0c0d0e0f");
// Four 16-byte blocks, 64 bytes in all. These constants are initialised in order of appearance.
const std::string kPlain = unhex(
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
const std::string kCipher = unhex(
    "3b3fd92eb72dad20333449f8e83cfb4ac8a64537a0b3a93fcde3cdad9f1ce58b"
    "26751f67a3cbb140b1808cf187a4f4dfc04b05357c5d1c0eeac4c66f9ff7f2e6");

TEST(TunnelCrypto, AesCfbMatchesNistVectorsInAnyChunking) {
  // One keystream per direction: the result must not depend on how messages split the bytes.
  for (std::size_t chunk : {std::size_t{64}, std::size_t{16}, std::size_t{7}, std::size_t{1}}) {
    // Both ciphers are rebuilt for each chunk size, since their state advances with every byte and
    // has to start again from kIv.
    Aes128Cfb enc(kKey, kIv, Aes128Cfb::Mode::kEncrypt);
    Aes128Cfb dec(kKey, kIv, Aes128Cfb::Mode::kDecrypt);
    std::string c, p;
    // substr() shortens the last piece: chunks of 7 give nine full pieces and one of a single
    // byte, so calls often end inside a block.
    for (std::size_t i = 0; i < kPlain.size(); i += chunk) c += enc.update(kPlain.substr(i, chunk));
    for (std::size_t i = 0; i < kCipher.size(); i += chunk) p += dec.update(kCipher.substr(i, chunk));
    EXPECT_EQ(crypto::hexEncode(c), crypto::hexEncode(kCipher)) << chunk;
    EXPECT_EQ(p, kPlain) << chunk;
  }
}

TEST(TunnelCrypto, CryptoStreamSendsItsIvFirstAndReadsThePeersIv) {
  test::MemoryStream wire;
  CryptoStream writer(wire, kKey);
  // The split at 20 stops 4 bytes into the second block, and the next write has to carry on from
  // there.
  writer.writeAll(kPlain.substr(0, 20));
  writer.writeAll(kPlain.substr(20));
  // 16 + 64 = 80 bytes: the IV goes out once, not once per write.
  ASSERT_EQ(wire.written.size(), 16 + kPlain.size());
  std::string iv = wire.written.substr(0, 16);
  // The IV is taken from the wire, then a single update() over the whole text must reproduce what
  // two writes sent.
  EXPECT_EQ(wire.written.substr(16), Aes128Cfb(kKey, iv, Aes128Cfb::Mode::kEncrypt).update(kPlain));

  // The reading side of the NIST case: the peer's IV, then its ciphertext.
  test::MemoryStream in(kIv + kCipher);
  CryptoStream reader(in, kKey);
  EXPECT_EQ(readExact(reader, kPlain.size()), kPlain);
}

}  // namespace
}  // namespace wl::tunnel::native
