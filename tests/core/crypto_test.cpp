/*
 * Checks the hashing, encoding, random and password helpers against published vectors, round trips
 * and malformed input. Digests and HMACs have fixed expected values, random output is checked for
 * shape and difference, and the decoders and bcryptVerify must report bad input through their
 * return value.
 */
#include <gtest/gtest.h>

#include "core/crypto.hpp"

namespace wc = wl::crypto;

namespace {

TEST(Crypto, KnownDigests) {
  EXPECT_EQ(wc::sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(wc::sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // RFC 4231 test case 2.
  EXPECT_EQ(wc::hexEncode(wc::hmacSha256("Jefe", "what do ya want for nothing?")),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

TEST(Crypto, HmacKeysChangeAndRepeatInAnyOrder) {
  // RFC 4231 test cases 1, 2 and 6, and an empty key; run twice over so that each key follows
  // itself and another one (a thread keeps the last key it was given).
  struct Case {
    std::string key, data, mac;
  } cases[] = {
      {std::string(20, '\x0b'), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {"", "x", "4cbc96099a6467ce002461f10549b4898265ebe6188b45efacc44293516e62c4"},
  };
  // The second round makes the 20-byte key follow the empty one, a change of key that a single
  // pass through the table does not contain.
  for (int round = 0; round < 2; ++round) {
    for (const auto& c : cases) EXPECT_EQ(wc::hexEncode(wc::hmacSha256(c.key, c.data)), c.mac) << c.data;
  }
}

TEST(Crypto, EncodingsRoundTripAndRejectGarbage) {
  struct Case {
    std::string raw, b64, b64url, hex;
  };
  // The last row has bytes fb ff 00, whose 6-bit groups are 62, 63, 60 and 0. The first two are
  // the values where the alphabets differ: "+/" in plain Base64 and "-_" in the URL form. The
  // explicit length 3 is needed because the text contains a zero byte.
  const Case cases[] = {
      {"", "", "", ""},
      {"f", "Zg==", "Zg", "66"},
      {"fo", "Zm8=", "Zm8", "666f"},
      {"foo", "Zm9v", "Zm9v", "666f6f"},
      {std::string("\xfb\xff\x00", 3), "+/8A", "-_8A", "fbff00"},
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(wc::base64Encode(tc.raw), tc.b64);
    EXPECT_EQ(wc::base64UrlEncode(tc.raw), tc.b64url);
    EXPECT_EQ(wc::hexEncode(tc.raw), tc.hex);
    EXPECT_EQ(wc::base64Decode(tc.b64), tc.raw);
    EXPECT_EQ(wc::base64UrlDecode(tc.b64url), tc.raw);
    EXPECT_EQ(wc::hexDecode(tc.hex), tc.raw);
  }
  // "Zh==" has correct length and padding, but "h" leaves a set bit that belongs to no byte.
  // Refusing it means that "f" has a single accepted spelling, "Zg==".
  for (const char* bad : {"Zg=", "Z===", "Zm9v!", "Zh=="}) EXPECT_FALSE(wc::base64Decode(bad)) << bad;
  // The URL form takes neither padding nor "+" and "/", and a lone character carries 6 bits, too
  // few for a byte.
  for (const char* bad : {"Z", "Zg==", "+/8A"}) EXPECT_FALSE(wc::base64UrlDecode(bad)) << bad;
  for (const char* bad : {"6", "zz"}) EXPECT_FALSE(wc::hexDecode(bad)) << bad;
  // Upper-case digits are accepted on input although hexEncode writes lower case.
  EXPECT_EQ(wc::hexDecode("FBFF"), std::string("\xfb\xff"));
}

TEST(Crypto, RandomAndUuid) {
  EXPECT_EQ(wc::randomHex(32).size(), 64u);
  EXPECT_NE(wc::randomHex(16), wc::randomHex(16));
  std::string u = wc::uuidV4();
  EXPECT_TRUE(wc::isUuid(u)) << u;
  // Counting the dashes, index 14 is the version digit and index 19 holds the variant, whose top
  // bits 10 leave 8, 9, a or b.
  EXPECT_EQ(u[14], '4');
  EXPECT_NE(std::string("89ab").find(u[19]), std::string::npos);
  for (const char* bad : {"", "not-a-uuid", "123e4567e89b12d3a456426614174000", "123e4567-e89b-12d3-a456-42661417400g"})
    EXPECT_FALSE(wc::isUuid(bad)) << bad;
  EXPECT_TRUE(wc::constantTimeEqual("abc", "abc"));
  EXPECT_FALSE(wc::constantTimeEqual("abc", "abd"));
  EXPECT_FALSE(wc::constantTimeEqual("abc", "ab"));
}

TEST(Crypto, Bcrypt) {
  // Cost 4 is the lowest that bcrypt allows and keeps the test quick. It shows up in the hash as
  // "$04$"; without the argument the cost is 10, as checked at the end.
  auto h = wc::bcryptHash("correct horse", 4);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->rfind("$2b$04$", 0), 0u) << *h;
  EXPECT_TRUE(wc::bcryptVerify("correct horse", *h));
  EXPECT_FALSE(wc::bcryptVerify("correct horsf", *h));
  // An empty or malformed stored hash counts as a failed match.
  EXPECT_FALSE(wc::bcryptVerify("correct horse", ""));
  EXPECT_FALSE(wc::bcryptVerify("correct horse", "not a hash"));
  auto def = wc::bcryptHash("pw");
  ASSERT_TRUE(def);
  EXPECT_EQ(def->rfind("$2b$10$", 0), 0u);
}

}  // namespace
